// Starts the real zentrel program from a private program folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>

#include "ServiceGet.h"
#include "TestEnv.h"
#include "ZentrelUnderTest.h"

namespace {

struct ProgramFolder {
    ProgramFolder(const QByteArray& ini)
    {
        folder = TestEnv::makeDir("program");
        program = folder + "/zentrel";
        QFile::copy(TestEnv::builtProgram("zentrel"), program);
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        logFile = folder + "/logs/zentrel.log";
        TestEnv::writeFile(folder + "/etc/zentrel.ini", "[logging]\nfileName=" + logFile.toUtf8() + "\n" + ini);
    }
    QProcessEnvironment env(bool allowRoot = true) const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        if (allowRoot)
            e.insert("ZENTREL_ALLOW_ROOT", "1");
        else
            e.remove("ZENTREL_ALLOW_ROOT");
        return e;
    }
    QString log() const { return QString::fromLocal8Bit(TestEnv::readFile(logFile)); }

    QString folder, program, logFile;
};

}  // namespace

// Also where no display can be reached at all: a plain terminal, the update program.
TEST(Program, VersionSwitchPrintsVersionOnly)
{
    ProgramFolder p("");
    QProcessEnvironment noDisplay = p.env();
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        noDisplay.remove(variable);
    for (const char* sw : {"-v", "--version"}) {
        QProcess proc;
        proc.setProcessEnvironment(noDisplay);
        proc.start(p.program, {sw});
        ASSERT_TRUE(proc.waitForFinished(10000));
        EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().constData();
        EXPECT_EQ(proc.readAllStandardOutput(), QByteArray("2.6.14.469\n"));
    }
    EXPECT_FALSE(QFile::exists(p.logFile));
}

namespace {

// Every file and folder below the private HOME and XDG folders of an environment, with sizes.
QStringList userFiles(const QProcessEnvironment& env)
{
    QStringList files;
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        QDirIterator it(env.value(variable), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            files << it.filePath() + " " + QString::number(it.fileInfo().size());
        }
    }
    files.sort();
    return files;
}

struct ProgramRun {
    int exitCode = -1;
    QByteArray out, err;
};

ProgramRun runProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.start(program, args);
    ProgramRun run;
    if (!proc.waitForFinished(30000)) {
        ADD_FAILURE() << "still running: " << args.join(' ').toStdString();
        proc.kill();
        proc.waitForFinished(5000);
    }
    run.exitCode = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    run.out = proc.readAllStandardOutput();
    run.err = proc.readAllStandardError();
    return run;
}

}  // namespace

// The usage and a refused argument, without a display: told on the standard streams, nothing
// of the user's touched, no log written.
TEST(Program, HelpAndRefusedArgumentsTouchNothing)
{
    ProgramFolder p("");
    QProcessEnvironment env = ZentrelUnderTest::privateEnvironment("arguments");
    env.insert("ZENTREL_ALLOW_ROOT", "1");
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(variable);
    const QStringList before = userFiles(env);
    const struct {
        QStringList args;
        int exitCode;
        const char* out;  // a part of standard output ("" for none at all)
        const char* err;  // a part of standard error ("" for none at all)
    } cases[] = {
        {{"--help"}, 0, "Usage: zentrel", ""},
        {{"-h"}, 0, "--uninstall-user", ""},
        {{"-intray", "--help"}, 0, "-autostart", ""},
        {{"--no-such-option"}, 2, "", "zentrel: unknown option --no-such-option\n"},
        {{"-intray", "-x"}, 2, "", "unknown option -x\n"},
        {{"-AutoStart"}, 2, "", "unknown option -AutoStart\n"},
        {{"-platform"}, 2, "", "option -platform needs a value\n"},
        {{"stray"}, 2, "", "unexpected argument stray\n"},
        {{"--help", "--no-such-option"}, 2, "", "unknown option --no-such-option\n"},
    };
    for (const auto& c : cases) {
        const std::string name = c.args.join(' ').toStdString();
        const ProgramRun run = runProgram(p.program, c.args, env);
        EXPECT_EQ(run.exitCode, c.exitCode) << name << ": " << run.err.constData();
        if (*c.out)
            EXPECT_TRUE(run.out.contains(c.out)) << name << ": " << run.out.constData();
        else
            EXPECT_EQ(run.out, QByteArray()) << name;
        if (*c.err)
            EXPECT_TRUE(run.err.contains(c.err)) << name << ": " << run.err.constData();
        else
            EXPECT_EQ(run.err, QByteArray()) << name;
    }
    // The usage names every switch the program takes.
    const QByteArray usage = runProgram(p.program, {"--help"}, env).out;
    for (const char* option : {"-intray", "-autostart", "-v, --version", "--uninstall-user", "-h, --help"})
        EXPECT_TRUE(usage.contains(option)) << option;
    EXPECT_EQ(userFiles(env), before);
    EXPECT_FALSE(QFile::exists(p.logFile));
}

// Starts that cannot serve: the reason on standard error, exit code 1, nothing of the user's
// touched (no certificate made, no autostart entry).
TEST(Program, StartFailuresAreToldOnStandardError)
{
    QProcessEnvironment env = ZentrelUnderTest::privateEnvironment("failures");
    env.insert("ZENTREL_ALLOW_ROOT", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const QStringList before = userFiles(env);

    // Both ports the INI file names are held by the test.
    QTcpServer first, second;
    ASSERT_TRUE(first.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(second.listen(QHostAddress::LocalHost));
    const QString ports = QString("%1,%2").arg(first.serverPort()).arg(second.serverPort());
    ProgramFolder taken("[listener]\nports=" + ports.toUtf8() + "\n");
    // A print plug-in that loads but cannot print here.
    QDir().mkpath(taken.folder + "/plugins");
    ASSERT_TRUE(QFile::copy(QString(TEST_PLUGIN_DIR) + "/libtest_printplugin_noprint.so",
                            taken.folder + "/plugins/libprint.so"));
    for (const QStringList& args : {QStringList{"-intray"}, QStringList{}}) {
        const ProgramRun run = runProgram(taken.program, args, env);
        EXPECT_EQ(run.exitCode, 1) << run.err.constData();
        const QString err = QString::fromUtf8(run.err);
        EXPECT_TRUE(err.startsWith("zentrel: Cannot start: ") || err.contains("\nzentrel: Cannot start: "))
            << err.toStdString();
        EXPECT_TRUE(err.contains(QString::number(first.serverPort())) &&
                    err.contains(QString::number(second.serverPort())))
            << err.toStdString();
        EXPECT_TRUE(err.contains("held by another program")) << err.toStdString();
        EXPECT_TRUE(err.contains(taken.folder + "/etc/zentrel.ini")) << err.toStdString();
        EXPECT_FALSE(err.contains("Default GUI language")) << err.toStdString();
    }
    const QString log = taken.log();
    EXPECT_TRUE(log.contains("##### STARTING zentrel")) << log.toStdString();
    EXPECT_TRUE(log.contains("Default GUI language: ")) << log.toStdString();
    EXPECT_TRUE(log.contains("held by another program")) << log.toStdString();
    EXPECT_TRUE(log.contains("PrintingPlugin: libprint.so loaded but cannot print here")) << log.toStdString();
    EXPECT_FALSE(log.contains("could not find any printing plugin")) << log.toStdString();
    // The next start's first record begins a line of its own.
    EXPECT_TRUE(log.endsWith("Logging is stopped!\n")) << log.right(300).toStdString();
    EXPECT_TRUE(log.contains("Logging is stopped!\n20")) << log.toStdString();

    // No zentrel.ini anywhere along the search: said once, with the folders searched.
    const QString deep = TestEnv::makeDir("a/b/c/d/program");
    const QString lone = deep + "/zentrel";
    ASSERT_TRUE(QFile::copy(TestEnv::builtProgram("zentrel"), lone));
    QFile::setPermissions(lone, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const ProgramRun missing = runProgram(lone, {"-intray"}, env);
    EXPECT_EQ(missing.exitCode, 1);
    const QString err = QString::fromUtf8(missing.err);
    EXPECT_TRUE(err.startsWith("zentrel: Cannot start: no zentrel.ini was found")) << err.toStdString();
    for (const QString& folder : {deep, deep + "/etc", TestEnv::root() + "/a/b/c/etc", TestEnv::root() + "/a/etc"})
        EXPECT_TRUE(err.contains("  " + folder + "\n")) << folder.toStdString() << "\n" << err.toStdString();
    EXPECT_FALSE(err.contains("not found")) << err.toStdString();

    EXPECT_EQ(userFiles(env), before);
}

// A start whose localhost certificate cannot be stored (its key's folder is a file) says so on
// standard error and in the log, with the reason, the file and the INI file, and serves plain
// HTTP on its port, as set-ups without a certificate rely on.
TEST(Program, CertificateThatCannotBeStoredIsToldAndPlainHttpServed)
{
    QProcessEnvironment env = ZentrelUnderTest::privateEnvironment("no-certificate");
    env.insert("ZENTREL_ALLOW_ROOT", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const QString blocked = TestEnv::writeFile(TestEnv::makeDir("blocked") + "/keys", "a file, not a folder");
    const int port = TestEnv::freePort();
    ProgramFolder p("[listener]\nports=" + QByteArray::number(port) + "\nsslKeyFile=" + blocked.toUtf8() +
                    "/Varnook.pem\n");
    QProcess zentrel;
    zentrel.setProcessEnvironment(env);
    zentrel.start(p.program, {"-intray"});
    ASSERT_TRUE(zentrel.waitForStarted());
    const bool started = TestEnv::waitFor([&] { return p.log().contains("Application has started"); }, 30000);
    const QByteArray version = started ? TestEnv::serviceGet(quint16(port), "/version") : QByteArray();
    zentrel.terminate();
    EXPECT_TRUE(TestEnv::processEnded(zentrel, 10000));
    const QString err = QString::fromUtf8(zentrel.readAllStandardError());
    const QString log = p.log();
    ASSERT_TRUE(started) << log.toStdString();
    EXPECT_TRUE(version.contains("2.6.14.469")) << version.constData();
    EXPECT_TRUE(err.contains("zentrel: The localhost certificate of the HTTPS listener cannot be made"))
        << err.toStdString();
    EXPECT_TRUE(err.contains(blocked + "/Varnook.pem: Not a directory")) << err.toStdString();
    EXPECT_TRUE(err.contains("serves plain HTTP")) << err.toStdString();
    EXPECT_TRUE(err.contains(p.folder + "/etc/zentrel.ini")) << err.toStdString();
    EXPECT_TRUE(log.contains("The localhost certificate of the HTTPS listener cannot be made")) << log.toStdString();
    EXPECT_EQ(TestEnv::readFile(blocked), "a file, not a folder");
}

// Root is refused, in one sentence on standard error that says how to allow it, and with the
// code of a start that failed; the version and the usage are answered all the same.
TEST(Program, RefusesToRunAsSystemAccount)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root is refused";
    ProgramFolder p("");
    const QProcessEnvironment env = p.env(false);
    const struct {
        QStringList args;
        int exitCode;
        const char* out;  // a part of standard output ("" for none at all)
    } cases[] = {
        {{}, 1, ""},
        {{"-intray"}, 1, ""},
        {{"-v"}, 0, "2.6.14.469\n"},
        {{"--version"}, 0, "2.6.14.469\n"},
        {{"--help"}, 0, "Usage: zentrel"},
    };
    for (const auto& c : cases) {
        const std::string name = c.args.join(' ').toStdString();
        const ProgramRun run = runProgram(p.program, c.args, env);
        EXPECT_EQ(run.exitCode, c.exitCode) << name << ": " << run.err.constData();
        if (*c.out) {
            EXPECT_TRUE(run.out.contains(c.out)) << name << ": " << run.out.constData();
            EXPECT_EQ(run.err, QByteArray()) << name;
            continue;
        }
        EXPECT_EQ(run.out, QByteArray()) << name;
        const QString err = QString::fromUtf8(run.err);
        EXPECT_TRUE(err.startsWith("zentrel: ") && err.endsWith(".\n") && err.count('\n') == 1) << err.toStdString();
        EXPECT_TRUE(err.contains("root")) << err.toStdString();
        EXPECT_TRUE(err.contains("ZENTREL_ALLOW_ROOT=1")) << err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(p.logFile));
}

// Where the program is allowed to run as root (containers), its web views still start: the web
// engine's sandbox refuses root, so the program goes without it there.
TEST(Program, WebViewsStartWhenAllowedToRunAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root is refused by the web engine's sandbox";
    QProcessEnvironment env = ZentrelUnderTest::privateEnvironment("root-web");
    env.remove("QTWEBENGINE_DISABLE_SANDBOX");
    ZentrelUnderTest app("root-web", QString(), env);
    const bool engineStarted = TestEnv::waitFor(
        [&] {
            const QString log = app.log();
            return log.contains("Sandboxing disabled by user") || log.contains("without --no-sandbox");
        },
        20000);
    const QString log = app.log();
    EXPECT_TRUE(engineStarted) << log.toStdString();
    EXPECT_FALSE(log.contains("without --no-sandbox")) << log.toStdString();
}

TEST(Program, StartWritesStartLinesToTheConfiguredLog)
{
    ProgramFolder p("[common]\nvarnook_mode=Server\n");
    QProcess proc;
    proc.setProcessEnvironment(p.env());
    proc.start(p.program, {"-intray"});
    ASSERT_TRUE(proc.waitForStarted());
    EXPECT_TRUE(TestEnv::waitFor([&] { return p.log().contains("Reading settings from file"); }, 10000));
    if (proc.state() != QProcess::NotRunning) {
        proc.terminate();
        if (!proc.waitForFinished(5000))
            proc.kill();
    }
    proc.waitForFinished(5000);
    const QString log = p.log();
    EXPECT_TRUE(log.contains("INFO    Varnook: Logger started\n\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("INFO    ##### STARTING zentrel 2.6.14.469\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("Varnook: Reading settings from file " + p.folder + "/etc/zentrel.ini\n"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("CRITICAL Error: unknown varnook mode (Server), switching to auto")) << log.toStdString();
}

// The web engine's profile (its cache in memory only) is ready before the first window loads its
// first page, which in server mode comes right after the start: nothing of it reaches the disk.
TEST(Program, WebProfileIsPreparedBeforeTheFirstPage)
{
    const QProcessEnvironment env = ZentrelUnderTest::privateEnvironment("profile-first");
    QStringList log;
    {
        ZentrelUnderTest app("profile-first", "[common]\nvarnook_mode=server\n", env);
        // The first window's page is asked of the listener (the engine may not trust its new
        // certificate; the cache was opened for the request all the same).
        EXPECT_TRUE(TestEnv::waitFor(
            [&] {
                const QString text = app.log();
                const int load = text.indexOf("api_loadUrl");
                return load >= 0 && text.indexOf("handle new connection", load) >= 0;
            },
            30000))
            << app.log().toStdString();
        log = app.log().split('\n');
    }
    auto lineOf = [&](const char* text) {
        for (int i = 0; i < log.size(); ++i) {
            if (log[i].contains(text))
                return i;
        }
        return -1;
    };
    const int prepared = lineOf("web profile prepared");
    ASSERT_GE(prepared, 0) << log.join('\n').toStdString();
    EXPECT_LT(prepared, lineOf("api_loadUrl")) << log.join('\n').toStdString();
    EXPECT_LT(prepared, lineOf("Application has started")) << log.join('\n').toStdString();

    QDirIterator it(env.value("XDG_CACHE_HOME"), QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        EXPECT_NE(QFileInfo(it.next()).fileName(), "Cache") << it.filePath().toStdString();
}
