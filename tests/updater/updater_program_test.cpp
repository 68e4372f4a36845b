// The update program as the main program starts it ("-a -v <version>") and as a user starts
// it, against a loopback web server: what it asks the server, whether the installer runs,
// its exit code, and what becomes of the running main program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "GuiTestSupport.h"
#include "TestEnv.h"
#include "UpdateSite.h"
#include "shared/RunningProgram.h"

namespace {

// An exitCode of -1 means there was no normal exit: the updater did not start, crashed, or was
// killed after the time limit.
struct UpdaterRun {
    int exitCode = -1;
    QByteArray errors;
};

UpdaterRun runUpdater(const UpdateSite& site, const QStringList& args, const QStringList& prefix = {})
{
    QProcess updater;
    updater.setProcessEnvironment(site.environment());
    const QString program = site.programFolder + "/updater";
    if (prefix.isEmpty())
        updater.start(program, args);
    else
        updater.start(prefix.first(), prefix.mid(1) + QStringList{program} + args);
    UpdaterRun run;
    if (!updater.waitForStarted(10000))
        return run;
    // The updater gets 90 seconds. After a kill the exit status is no longer NormalExit, so the
    // run reports -1 but still carries the error output written so far.
    if (!TestEnv::waitFor([&] { return updater.state() == QProcess::NotRunning; }, 90000)) {
        updater.kill();
        updater.waitForFinished(5000);
    }
    run.exitCode = updater.exitStatus() == QProcess::NormalExit ? updater.exitCode() : -1;
    run.errors = updater.readAllStandardError();
    return run;
}

// Stops whatever main program of this session is left (the updater may have started one).
void stopMainProgram()
{
    if (isMainProgramRunning())
        stopRunningInstance();
}

bool mainProgramStarts()
{
    // The updater may end before the main program it started can be seen, so this polls for up to
    // 10 seconds instead of looking once.
    return TestEnv::waitFor([] { return isMainProgramRunning(); }, 10000);
}

}  // namespace

// The full successful path: a running zentrel is stopped, the signed installer is fetched and run,
// and zentrel stays down afterwards.
TEST(UpdaterProgram, AutomaticWithVersionStopsZentrelAndRunsTheVerifiedInstaller)
{
    GuiTest::WebServer web;
    ASSERT_TRUE(web.ready());
    UpdateSite site(TestEnv::makeDir("site"));
    // publish puts its own slash before each file name, so the last character of the server's URL
    // is cut off.
    site.publish(web.folder(), web.url("").chopped(1), "2.6.15.0");

    QProcess zentrel;
    zentrel.setProcessEnvironment(site.environment());
    zentrel.start(site.programFolder + "/zentrel", {"-intray"});
    ASSERT_TRUE(zentrel.waitForStarted(10000));
    // A started process is not yet a started application. The log line shows that zentrel is fully
    // up before the updater has to stop it.
    ASSERT_TRUE(TestEnv::waitFor(
        [&] { return QString::fromUtf8(TestEnv::readFile(site.zentrelLog)).contains("Application has started"); },
        30000));

    const UpdaterRun run = runUpdater(site, {"-a", "-v", "2.6.15.0"});
    EXPECT_EQ(run.exitCode, 0) << run.errors.constData();
    EXPECT_EQ(site.installerArguments(), "/SILENT /SP\n");
    const QString requests = web.requests();
    // The version came with -v, so the version file is not needed. The space after /setup in the
    // next check keeps a request for /setup.sig from counting as one for the installer.
    EXPECT_FALSE(requests.contains("GET /version")) << requests.toStdString();
    EXPECT_TRUE(requests.contains("GET /setup ")) << requests.toStdString();
    EXPECT_TRUE(requests.contains("GET /setup.sig")) << requests.toStdString();
    EXPECT_TRUE(TestEnv::waitFor([&] { return zentrel.state() == QProcess::NotRunning; }, 5000));
    const QStringList states = updaterStates(run.errors);
    ASSERT_FALSE(states.isEmpty());
    // The \\n is a backslash and an n in the output, not a line break, so a text of two lines
    // still arrives as one state line.
    EXPECT_EQ(states.last(), QString::fromUtf8("Updater: state 9: Running installer...\\nSee you in new "
                                               "TORVEX Quorvane\u00aeZENTREL!"));
    // The texts name the version being installed, not the one running.
    EXPECT_TRUE(states.contains(QString::fromUtf8(
        "Updater: state 6: TORVEX Quorvane\u00aeZENTREL version 2.6.15.0 is available.\\nLoading updates...")))
        << states.join('\n').toStdString();
    // The installer runs, so zentrel is not started again.
    TestEnv::processEventsFor(1500);
    // An absence cannot be waited for, so a restart was given 1.5 seconds to show itself before
    // this check.
    EXPECT_FALSE(isMainProgramRunning());
}

// The signature no longer fits the installer: the script must not run, the last state gives the
// reason, and the main program is started even though none was running before.
TEST(UpdaterProgram, RefusedInstallerEndsWithItsReasonAndZentrelStartsAgain)
{
    GuiTest::WebServer web;
    ASSERT_TRUE(web.ready());
    UpdateSite site(TestEnv::makeDir("site"));
    site.publish(web.folder(), web.url("").chopped(1), "2.6.15.0");
    // This has to follow publish, which would otherwise write the matching installer back.
    site.tamperInstaller(web.folder());

    const UpdaterRun run = runUpdater(site, {"-a", "-v", "2.6.15.0"});
    EXPECT_EQ(run.exitCode, 1) << run.errors.constData();
    TestEnv::processEventsFor(500);
    // The installer is started detached, so the half second before this check gives a wrongly
    // started one time to leave its marker.
    EXPECT_FALSE(QFile::exists(site.marker));
    const QStringList states = updaterStates(run.errors);
    ASSERT_FALSE(states.isEmpty());
    EXPECT_TRUE(states.last().startsWith("Updater: state 1: Installer signature does not verify"))
        << states.join('\n').toStdString();
    EXPECT_TRUE(run.errors.contains("UPDATE ERROR"));
    EXPECT_TRUE(mainProgramStarts());
    // The program the updater started outlives it, and left running it would be there when the
    // next test begins.
    stopMainProgram();
}

// Without -v the updater has to ask the server for the version. Finding nothing newer also ends
// with exit code 1, and zentrel is started.
TEST(UpdaterProgram, AutomaticAndUpToDateEndsWithOne)
{
    GuiTest::WebServer web;
    ASSERT_TRUE(web.ready());
    UpdateSite site(TestEnv::makeDir("site"));
    site.publish(web.folder(), web.url("").chopped(1), "2.6.14.469");

    const UpdaterRun run = runUpdater(site, {"--autoupdate"});
    EXPECT_EQ(run.exitCode, 1);
    const QStringList states = updaterStates(run.errors);
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(
        states.last(),
        QString::fromUtf8("Updater: state 4: Your TORVEX Quorvane\u00aeZENTREL version 2.6.14.469 is up to date."));
    EXPECT_TRUE(web.requests().contains("GET /version"));
    // No space follows /setup here, so this rules out both the installer and its signature.
    EXPECT_FALSE(web.requests().contains("GET /setup"));
    EXPECT_TRUE(mainProgramStarts());
    stopMainProgram();
}

TEST(UpdaterProgram, UntrustedServerCertificateStopsEverything)
{
    UpdateSite site(TestEnv::makeDir("site"));
    const QString www = TestEnv::makeDir("tls-www");
    // The port is not chosen yet, so port 1 only fills the place until writeIni below names the
    // real one. Installer and signature are properly made, which leaves the certificate as the
    // reason to stop.
    site.publish(www, "https://127.0.0.1:1", "2.6.15.0");
    const QString key = www + "/server.key";
    const QString cert = www + "/server.crt";
    // The certificate is self-signed and made out to localhost, while the URLs use 127.0.0.1.
    ASSERT_EQ(
        TestEnv::run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                                 "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"}),
        0);
    const quint16 port = TestEnv::freePort();
    QProcess server;
    server.setWorkingDirectory(www);
    // With -WWW, openssl serves files relative to its working directory, hence setWorkingDirectory
    // above.
    server.start("openssl", {"s_server", "-WWW", "-accept", "127.0.0.1:" + QString::number(port), "-cert", cert, "-key",
                             key, "-quiet"});
    ASSERT_TRUE(server.waitForStarted(5000));
    // waitForStarted only tells that the process exists, not that it already listens.
    TestEnv::processEventsFor(500);
    const QString base = "https://127.0.0.1:" + QString::number(port);
    site.writeIni(base + "/version", base + "/setup");

    const UpdaterRun run = runUpdater(site, {"-a", "-v", "2.6.15.0"});
    EXPECT_EQ(run.exitCode, 1);
    const QStringList states = updaterStates(run.errors);
    ASSERT_FALSE(states.isEmpty());
    EXPECT_TRUE(states.last().startsWith("Updater: state 1: Ssl error")) << states.join('\n').toStdString();
    TestEnv::processEventsFor(500);
    EXPECT_FALSE(QFile::exists(site.marker));
    server.kill();
    server.waitForFinished(3000);
    // This wait serves the cleanup: stopMainProgram called at once could find nothing running yet
    // and leave a late starter behind.
    mainProgramStarts();
    stopMainProgram();
}

// A process with the same program name but another owner must neither be stopped nor hold up the
// update.
TEST(UpdaterProgram, AnotherUsersZentrelIsLeftAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    GuiTest::WebServer web;
    ASSERT_TRUE(web.ready());
    UpdateSite site(TestEnv::makeDir("site"));
    site.publish(web.folder(), web.url("").chopped(1), "2.6.15.0");

    // Another user's program called zentrel (a copy of sleep in a folder everyone may read).
    QTemporaryDir shared(QDir::tempPath() + "/zentrel-other-XXXXXX");
    // QTemporaryDir creates a folder for its owner only; without this the other user could not
    // reach the copy.
    QFile::setPermissions(shared.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                             QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    const QString other = shared.path() + "/zentrel";
    ASSERT_TRUE(QFile::copy("/bin/sleep", other));
    QFile::setPermissions(other, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    QProcess nobody;
    // The copy sleeps for 60 seconds, so the updater has to be done within that time for the
    // Running check below to hold.
    nobody.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", other, "60"});
    ASSERT_TRUE(nobody.waitForStarted(5000));
    TestEnv::processEventsFor(300);

    const UpdaterRun run = runUpdater(site, {"-a", "-v", "2.6.15.0"});
    EXPECT_EQ(run.exitCode, 0) << run.errors.constData();
    EXPECT_FALSE(updaterStates(run.errors).join('\n').contains("state 2:")) << "not held up by the other user's copy";
    EXPECT_EQ(site.installerArguments(), "/SILENT /SP\n");
    EXPECT_EQ(nobody.state(), QProcess::Running);
    nobody.kill();
    nobody.waitForFinished(3000);
}

TEST(UpdaterProgram, AUserWhoMayNotInstallIsToldSoAndNothingIsAsked)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user";
    GuiTest::WebServer web;
    ASSERT_TRUE(web.ready());
    QTemporaryDir shared(QDir::tempPath() + "/zentrel-update-XXXXXX");
    QFile::setPermissions(shared.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                             QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    // openToAll covers the site and its program folder; the temporary folder above them was opened
    // just before.
    UpdateSite site(shared.path() + "/site", true);
    site.publish(web.folder(), web.url("").chopped(1), "2.6.15.0");
    QFile::setPermissions(site.programFolder + "/zentrel.ini", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    const QString home = shared.path() + "/home";
    QDir().mkpath(home);
    // The updater runs as user 65534 and needs a home it can write to, since root's would be
    // closed to it.
    ASSERT_EQ(TestEnv::run("chown", {"65534:65534", home}), 0);

    QProcessEnvironment env = site.environment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_RUNTIME_DIR", home);
    QProcess updater;
    updater.setProcessEnvironment(env);
    // Started without -a, the updater keeps its window open, so runUpdater, which waits for the
    // end, does not fit here.
    updater.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", site.programFolder + "/updater"});
    ASSERT_TRUE(updater.waitForStarted(10000));
    QByteArray errors;
    EXPECT_TRUE(TestEnv::waitFor(
        [&] {
            // Each read empties the process's buffer, so the pieces are gathered across polls.
            errors += updater.readAllStandardError();
            return errors.contains("Updater: state 1:");
        },
        20000))
        << errors.constData();
    // Comparing the whole list also shows that no other state was reported before the refusal.
    EXPECT_EQ(updaterStates(errors), QStringList{"Updater: state 1: Only administrator can install updates."});
    // The window waits for the user; nothing was asked of the update server.
    TestEnv::processEventsFor(500);
    EXPECT_EQ(updater.state(), QProcess::Running);
    EXPECT_TRUE(web.requests().isEmpty()) << web.requests().toStdString();
    updater.kill();
    updater.waitForFinished(3000);
}
