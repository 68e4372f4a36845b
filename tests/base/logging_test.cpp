#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "TestEnv.h"
#include "base/FileLogger.h"
#include "base/LogCategories.h"
#include "base/LogFormat.h"
#include "base/Translator.h"
#include "host/ServiceHost.h"

namespace {

// A file logger over an INI "logging" group with the given keys, installed as the
// process's logger for the lifetime of the fixture object.
struct LoggerFixture {
    explicit LoggerFixture(const QMap<QString, QVariant>& keys, bool fresh = true)
    {
        dir = fresh ? TestEnv::makeDir("log") : TestEnv::root() + "/log";
        logFile = dir + "/out/zentrel.log";
        settings = std::make_unique<QSettings>(dir + "/zentrel.ini", QSettings::IniFormat);
        settings->beginGroup("logging");
        settings->setValue("fileName", "out/zentrel.log");  // relative to the INI file
        for (auto it = keys.begin(); it != keys.end(); ++it)
            settings->setValue(it.key(), it.value());
        settings->sync();
        logger = std::make_unique<FileLogger>(settings.get());
        logger->installMsgHandler();
        fileLogger = logger.get();
    }
    ~LoggerFixture() { stop(); }
    void stop()
    {
        fileLogger = nullptr;
        logger.reset();
    }
    QString text() const { return QString::fromLocal8Bit(TestEnv::readFile(logFile)); }

    QString dir, logFile;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<FileLogger> logger;
};

}  // namespace

TEST(Logging, DefaultPatternAndFrontEnds)
{
    LoggerFixture f({});
    EXPECT_EQ(logMessage(0, "Logger started\n"), 0);
    logMessage(1, "100%d sure");
    logFormat(QtCriticalMsg, "%s=%d", "answer", 42);
    f.stop();
    const QStringList lines = f.text().split('\n');
    const QRegularExpression stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ");
    ASSERT_GE(lines.size(), 5);
    EXPECT_TRUE(stamp.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(" INFO    Varnook: Logger started")) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "");
    EXPECT_TRUE(lines[2].endsWith(" WARNING Varnook: 100%d sure")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].endsWith(" CRITICAL answer=42")) << lines[3].toStdString();
    EXPECT_EQ(lines[4], "Logging is stopped!");
    // A line of its own, so that the next start's first record begins a line.
    EXPECT_TRUE(f.text().endsWith("Logging is stopped!\n")) << f.text().toStdString();
}

TEST(Logging, PlaceholdersInsideMessagesStayLiteral)
{
    LoggerFixture f({{"msgFormat", "[{typeNr}|{type}|{line}|{file}] {msg}"}});
    logMessage(3, "text with {timestamp} {line} {msg} {type}");
    f.stop();
    EXPECT_TRUE(f.text().startsWith("[0|DEBUG  |0|] Varnook: text with {timestamp} {line} {msg} {type}\n"))
        << f.text().toStdString();
}

TEST(Logging, MessageLengthLimit)
{
    LoggerFixture f({{"msgFormat", "{msg}"}});
    const std::string fits(65535, 'x');
    const std::string tooLong(65536, 'y');
    EXPECT_EQ(logFormat(QtInfoMsg, "%s", fits.c_str()), 0);
    EXPECT_EQ(logFormat(QtInfoMsg, "%s", tooLong.c_str()), 1);
    f.stop();
    EXPECT_TRUE(f.text().contains(QString(65535, 'x')));
    EXPECT_FALSE(f.text().contains('y'));
    // Without a logger the front-ends drop everything.
    EXPECT_EQ(logMessage(0, "dropped"), 1);
}

TEST(Logging, LevelFilteringAndBuffer)
{
    {
        LoggerFixture f({{"msgFormat", "{msg}"}, {"minLevel", 2}});
        qDebug("debug");
        qWarning("warning");
        qCritical("critical");
        qInfo("info");
        f.stop();
        EXPECT_TRUE(f.text().startsWith("critical\ninfo\nLogging is stopped!")) << f.text().toStdString();
    }
    {
        LoggerFixture f({{"msgFormat", "{msg}"}, {"minLevel", 2}, {"bufferSize", 3}});
        qWarning("w1");
        qWarning("w2");
        qWarning("w3");
        qWarning("w4");  // drops w1
        EXPECT_FALSE(f.text().contains("w"));
        qCritical("c1");  // drops w2, writes w3 w4 c1
        qWarning("w5");   // held back again and lost at the end
        f.stop();
        EXPECT_TRUE(f.text().startsWith("w3\nw4\nc1\nLogging is stopped!")) << f.text().toStdString();
    }
}

// A record the minimum level drops costs a comparison: a category message is not even
// formatted (its arguments are not evaluated), a front-end returns before formatting.
TEST(Logging, FilteredRecordsAreNotFormatted)
{
    int evaluated = 0;
    auto argument = [&evaluated] {
        ++evaluated;
        return "text";
    };
    {
        LoggerFixture f({{"msgFormat", "{msg}"}, {"minLevel", 1}});
        qCDebug(lcHttpServer, "debug %s", argument());
        qCWarning(lcHttpServer, "warning %s", argument());
        EXPECT_EQ(logFormat(QtDebugMsg, "front-end debug %s", "x"), 0);
        f.stop();
        EXPECT_TRUE(f.text().startsWith("warning text\nLogging is stopped!")) << f.text().toStdString();
    }
    EXPECT_EQ(evaluated, 1);
    {
        // With buffering every record is kept for a later flush, so all are formatted.
        LoggerFixture f({{"msgFormat", "{msg}"}, {"minLevel", 1}, {"bufferSize", 2}});
        qCDebug(lcHttpServer, "debug %s", argument());
        qCritical("now");
        f.stop();
        EXPECT_TRUE(f.text().startsWith("debug text\nnow\n")) << f.text().toStdString();
    }
    EXPECT_EQ(evaluated, 2);
}

// Records reach the file with the flush timer; a critical one at once, so that it is not
// lost when the process ends right after it.
TEST(Logging, CriticalRecordsAreFlushedAtOnce)
{
    LoggerFixture f({{"msgFormat", "{msg}"}});
    qInfo("info first");
    qCritical("critical next");
    // No event processing in between: only the critical record's own flush wrote them.
    EXPECT_TRUE(f.text().contains("info first\ncritical next\n")) << f.text().toStdString();
    qInfo("info later");
    EXPECT_TRUE(TestEnv::waitFor([&] { return f.text().contains("info later"); }, 3000));
}

TEST(Logging, RotationKeepsNumberedBackups)
{
    const struct {
        int maxBackups;
        int rotations;
        QStringList expected;  // suffixes that exist afterwards, "" = the live file
    } cases[] = {
        {2, 4, {"", ".1", ".2"}},
        {0, 3, {"", ".1", ".2", ".3"}},
    };
    for (const auto& c : cases) {
        const QMap<QString, QVariant> keys{{"msgFormat", "{msg}"}, {"maxBackups", c.maxBackups}, {"maxSize", 10}};
        auto f = std::make_unique<LoggerFixture>(keys, true);
        const QString logFile = f->logFile;
        for (int i = 1; i <= c.rotations; ++i) {
            qInfo("generation %d", i);
            f->logger->rotate();
            // Reopen on the rotated name, as the flush timer does.
            f->stop();
            f = std::make_unique<LoggerFixture>(keys, false);
        }
        f->stop();
        for (const QString& s : c.expected)
            EXPECT_TRUE(QFile::exists(logFile + s)) << s.toStdString();
        EXPECT_FALSE(QFile::exists(logFile + QString(".%1").arg(c.expected.size())));
        // .1 is always the newest backup.
        EXPECT_TRUE(QString(TestEnv::readFile(logFile + ".1")).contains(QString("generation %1").arg(c.rotations)));
    }
}

TEST(Logging, FlushTimerRotatesBySize)
{
    LoggerFixture f({{"msgFormat", "{msg}"}, {"maxSize", 100}, {"maxBackups", 1}});
    qInfo("%s", std::string(150, 'a').c_str());
    EXPECT_TRUE(TestEnv::waitFor([&] { return QFile::exists(f.logFile + ".1"); }, 3000));
    qInfo("after rotation");
    f.stop();
    EXPECT_TRUE(f.text().startsWith("after rotation\n")) << f.text().toStdString();
}

TEST(Logging, StandardStreamsEndUpInTheLog)
{
    LoggerFixture f({{"msgFormat", "{type}|{file}|{msg}"}});
    std::printf("from printf\n");
    std::cerr << "from cerr" << std::endl;
    std::fprintf(stderr, "partial line without end");
    ASSERT_EQ(std::system("echo from a child process"), 0);
    std::printf("\n");
    EXPECT_TRUE(TestEnv::waitFor([&] { return f.text().contains("partial line"); }, 3000));
    TestEnv::processEventsFor(300);
    f.stop();
    const QString text = f.text();
    EXPECT_TRUE(text.contains("INFO   |STDOUT|from printf\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("CRITICAL|STDERR|from cerr\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("CRITICAL|STDERR|partial line without end\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("INFO   |STDOUT|from a child process\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("INFO   |STDOUT|\n")) << text.toStdString();
}

TEST(Logging, EscapeForLogDefusesForgedRecords)
{
    EXPECT_EQ(escapeForLog(std::string("GET /x\r\n2026-01-01 INFO fake")), "GET /x\\r\\n2026-01-01 INFO fake");
    EXPECT_EQ(escapeForLog(QString("a\tb\x7f")), QString("a\\x09b\\x7f"));
}
