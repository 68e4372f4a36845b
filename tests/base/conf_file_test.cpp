// The per-user settings file: its text against Qt's own INI settings (what earlier versions
// wrote must read the same, and what is written now must read the same through Qt), and a
// save that cannot write the whole file, which keeps the file that was there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QStringList>
#include <QTimeZone>

#include "TestEnv.h"
#include "base/IniCodec.h"
#include "base/Settings.h"

namespace {

// Every kind of key and value the settings files hold, and the texts that need Qt's escapes.
QSettings::SettingsMap sampleValues()
{
    QSettings::SettingsMap map;
    map["auto_start"] = true;
    map["tab_id"] = 3;
    map["negative"] = -7;
    map["ratio"] = 2.5;
    map["plain"] = QStringLiteral("text");
    map["blanks"] = QStringLiteral("  lead and trail  ");
    map["punctuation"] = QStringLiteral("a;b,c=d");
    map["quotes"] = QStringLiteral("say \"hi\" \\ back");
    map["controls"] = QStringLiteral(
        "tab\tline\ncr\r\aend\x1f"
        "9");
    map["nul"] = QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("7");
    map["unicode"] = QStringLiteral("Zürich € \U0001F600 ab");
    map["hexafter"] = QStringLiteral("\u00e9abc");
    map["at"] = QStringLiteral("@home");
    map["geometry"] = QByteArray("\x01\xd9\xd0\xcb\x00\x03\x00\x00\x80 (1)\\\"", 18);
    map["list"] = QStringList{"a", "b, c", " d ", "@x"};
    map["empty_list"] = QStringList{};
    map["one_item"] = QStringList{"only"};
    map["mixed"] = QVariantList{1, QStringLiteral("two"), QByteArray("3")};
    map["rect"] = QRect(1, -2, 30, 40);
    map["size"] = QSize(640, 480);
    map["point"] = QPoint(-5, 6);
    map["date"] = QDate(2026, 12, 15);
    map["when"] = QDateTime(QDate(2026, 12, 15), QTime(13, 45, 7), QTimeZone::utc());
    map["nothing"] = QVariant();
    map["General/shadow"] = QStringLiteral("the group named General");
    map["certdialog/columns/width"] = 120;
    map["Gr\u00fc\u00dfe/Schl\u00fcssel mit Leerzeichen"] = QStringLiteral("v");
    map["odd%keys/a=b;c"] = QStringLiteral("w");
    return map;
}

// A file of its own for each settings object: Qt caches a file's contents by name.
QString freshPath(const char* name)
{
    static int serial = 0;
    const QString folder = TestEnv::root() + QString("/conf-%1").arg(++serial);
    QDir().mkpath(folder);
    return folder + QString("/%1.conf").arg(name);
}

// What Qt parses from the file (a copy under a new name: Qt keeps what it wrote itself).
QSettings::SettingsMap readThroughQt(const QString& path)
{
    const QString copy = TestEnv::writeFile(freshPath("copy"), TestEnv::readFile(path));
    QSettings qt(copy, QSettings::IniFormat);
    QSettings::SettingsMap map;
    for (const QString& key : qt.allKeys())
        map.insert(key, qt.value(key));
    return map;
}

void expectSameMaps(const QSettings::SettingsMap& ours, const QSettings::SettingsMap& qt, const char* what)
{
    EXPECT_EQ(ours.keys(), qt.keys()) << what;
    for (auto it = qt.constBegin(); it != qt.constEnd(); ++it) {
        const QVariant mine = ours.value(it.key());
        EXPECT_EQ(mine.userType(), it.value().userType()) << what << ": " << it.key().toStdString();
        EXPECT_EQ(mine, it.value()) << what << ": " << it.key().toStdString() << " = " << mine.toString().toStdString()
                                    << " / " << it.value().toString().toStdString();
    }
}

}  // namespace

TEST(ConfFile, WritesWhatQtWritesAndReadsItBack)
{
    const QSettings::SettingsMap values = sampleValues();
    const QString qtFile = freshPath("qt");
    {
        QSettings qt(qtFile, QSettings::IniFormat);
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            qt.setValue(it.key(), it.value());
        qt.sync();
        ASSERT_EQ(qt.status(), QSettings::NoError);
    }
    const QByteArray qtText = TestEnv::readFile(qtFile);
    EXPECT_EQ(IniCodec::write(values).toStdString(), qtText.toStdString());

    // Read here and read by Qt, each from the other's text.
    QSettings::SettingsMap ours;
    IniCodec::read(qtText, ours);
    expectSameMaps(ours, readThroughQt(qtFile), "Qt's text");
    const QString ourFile = TestEnv::writeFile(freshPath("ours"), IniCodec::write(values));
    expectSameMaps(ours, readThroughQt(ourFile), "our text");
}

// Text written by hand or by other tools: comments, continued lines, quoting, escapes, lists,
// section forms; read here exactly as Qt reads it.
TEST(ConfFile, ReadsHandWrittenTextAsQtDoes)
{
    const QByteArray texts[] = {
        "; comment\nplain = value with trailing blanks   \t\n  indented=1\n[Group]\nkey=\"quoted, kept\"  \n",
        "[%General]\na=1\n[general]\nb=2\n[sec%20tion]\nc\\d=3\n",
        "list=a, b ,\"c\", d\\,e\nesc=\\x41\\x4a9 \\101\\t|\\q|\\\nnext\nhex=\\xe9t\\xD83D\\xDE00\n",
        "bytes=@ByteArray(ab\\0c)\nat=@@x\nv=@Invalid()\nr=@Rect(1 2 3)\ns=@Size(4 5)\nbad=@Point(1\n",
        "[s]\nx=1\n[t]\ny=\"multi\nline\"\nz=semi;colon\n[s]\nx=2\n",
        "noequals\nk==v\n%U00e9=\\\n",
        "\xEF\xBB\xBF"
        "u=\xC3\xA9t\xC3\xA9\n",
        "trail=a\\",
        "quote=\"open\nnext=1\n",
    };
    for (const QByteArray& text : texts) {
        const QString path = TestEnv::writeFile(freshPath("hand"), text);
        QSettings::SettingsMap ours;
        IniCodec::read(text, ours);
        expectSameMaps(ours, readThroughQt(path), text.constData());
    }
}

// The settings of userSettings() read and written in this format keep every value.
TEST(ConfFile, UserSettingsKeepEveryValue)
{
    const QSettings::SettingsMap values = sampleValues();
    const QString path = freshPath("user");
    {
        QSettings settings(path, confFormat());
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            settings.setValue(it.key(), it.value());
        settings.sync();
        EXPECT_EQ(settings.status(), QSettings::NoError);
    }
    EXPECT_EQ(TestEnv::readFile(path), IniCodec::write(values));
    QSettings again(path, confFormat());
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        EXPECT_EQ(again.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
    EXPECT_EQ(userSettings().format(), confFormat());
    EXPECT_EQ(userSettings().fileName(), QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/TORVEX/zentrel.conf");
}

// A save whose writing fails half-way (here the file size limit of the process; the tmpfs
// program test in tests/host fills a real disk) leaves the file as it was, and the next save
// after the cause is gone writes everything.
TEST(ConfFile, FailedSaveKeepsTheFile)
{
    const QString path = freshPath("limited");
    {
        QSettings settings(path, confFormat());
        for (int i = 0; i < 40; ++i)
            settings.setValue(QString("choice%1").arg(i), QString(40, QChar('a' + i % 26)));
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }
    const QByteArray before = TestEnv::readFile(path);
    ASSERT_GT(before.size(), 1024);

    QSettings settings(path, confFormat());
    settings.setValue("auto_start", true);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    settings.sync();
    const QSettings::Status failed = settings.status();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);

    EXPECT_EQ(failed, QSettings::AccessError);
    EXPECT_EQ(TestEnv::readFile(path), before);
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(path).fileName()})
        << "a left-over file beside the settings";

    settings.sync();
    QSettings reread(path, confFormat());
    EXPECT_TRUE(reread.value("auto_start").toBool());
    EXPECT_EQ(reread.value("choice39").toString(), QString(40, QChar('a' + 39 % 26)));
}

// The settings file is the user's alone: a new one under a permissive umask, and one an earlier
// version left readable by others, are 0600 once saved.
TEST(ConfFile, SavedFileIsTheUsersAlone)
{
    struct Case {
        const char* name;
        mode_t umask;
        int earlierMode;  // -1: no file before
    };
    for (const Case& c : {Case{"new under 022", 022, -1}, Case{"new under 000", 0, -1}, Case{"earlier 0644", 022, 0644},
                          Case{"earlier 0666", 0, 0666}}) {
        SCOPED_TRACE(c.name);
        const QString path = freshPath("mode");
        if (c.earlierMode >= 0) {
            TestEnv::writeFile(path, "[General]\nold=1\n");
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.earlierMode)), 0);
        }
        const mode_t saved = ::umask(c.umask);
        {
            QSettings settings(path, confFormat());
            settings.setValue("auto_start", true);
            settings.sync();
            EXPECT_EQ(settings.status(), QSettings::NoError);
        }
        ::umask(saved);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}
