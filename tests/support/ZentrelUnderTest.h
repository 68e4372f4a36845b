#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <functional>

#include "TestEnv.h"

// A copy of the built zentrel (with the program it verifies PDF documents in) in a private folder
// of the test, started with "-intray" on an INI file of its own: logging into the folder, the
// HTTP listener on a port that was free, and the test's further INI text. Stopped (terminated, then killed) when the
// object goes.
struct ZentrelUnderTest {
    // extraIni: INI text after the logging and listener groups (may add groups of its own);
    // environment: the program's, when it needs one other than the test's; prepare: called with
    // the program's folder before the program starts.
    explicit ZentrelUnderTest(const QString& name, const QString& extraIni = QString(),
                              const QProcessEnvironment& environment = QProcessEnvironment(),
                              const std::function<void(const QString& folder)>& prepare = nullptr)
    {
        folder = TestEnv::makeDir(name);
        if (prepare)
            prepare(folder);
        program = folder + "/zentrel";
        // With the programs it verifies PDF and XML documents in and decodes pictures from requests in,
        // which it starts from its own folder.
        for (const char* name : {"zentrel", "zentrel-pdf-worker", "zentrel-xml-worker", "zentrel-picture"}) {
            EXPECT_TRUE(QFile::copy(TestEnv::builtProgram(name), folder + "/" + name));
            QFile::setPermissions(folder + "/" + name, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        logFile = folder + "/logs/zentrel.log";
        port = TestEnv::freePort();
        const QString ini = QString("[logging]\nfileName=%1\n[listener]\nports=%2\n").arg(logFile).arg(port) + extraIni;
        TestEnv::writeFile(folder + "/zentrel.ini", ini.toUtf8());
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        if (!environment.isEmpty())
            process.setProcessEnvironment(environment);
        process.start(program, {"-intray"});
        EXPECT_TRUE(process.waitForStarted(10000));
        EXPECT_TRUE(TestEnv::waitFor([&] { return log().contains("Application has started"); }, 20000))
            << log().toStdString();
    }
    ~ZentrelUnderTest()
    {
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    ZentrelUnderTest(const ZentrelUnderTest&) = delete;
    ZentrelUnderTest& operator=(const ZentrelUnderTest&) = delete;

    QString log() const { return QString::fromUtf8(TestEnv::readFile(logFile)); }

    // The test's environment with HOME, XDG_RUNTIME_DIR, XDG_DATA_HOME, XDG_CONFIG_HOME,
    // XDG_CACHE_HOME and TMPDIR of its own below root()/name-env, and no session host named: for
    // one of several programs that must not meet in their folders (single-instance socket, logs).
    static QProcessEnvironment privateEnvironment(const QString& name)
    {
        const QString base = TestEnv::makeDir(name + "-env");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const char* const folders[][2] = {{"HOME", "home"},
                                          {"XDG_RUNTIME_DIR", "run"},
                                          {"XDG_DATA_HOME", "data"},
                                          {"XDG_CONFIG_HOME", "config"},
                                          {"XDG_CACHE_HOME", "cache"},
                                          {"TMPDIR", "tmp"}};
        for (const auto& f : folders) {
            const QString path = base + "/" + f[1];
            QDir().mkpath(path);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            env.insert(f[0], path);
        }
        for (const char* variable : {"ZENTREL_ICA_HOST", "ZENTREL_VDP_HOST", "ZENTREL_SESSION_PROTOCOL"})
            env.remove(variable);
        return env;
    }

    QString folder, program, logFile;
    quint16 port = 0;
    QProcess process;
};

// The private environment of ZentrelUnderTest::privateEnvironment, for the stand-in hosts and
// the programs a test starts beside its zentrel.
inline QProcessEnvironment privateEnvironment(const QString& name)
{
    return ZentrelUnderTest::privateEnvironment(name);
}
