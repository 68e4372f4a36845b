// The real program serves its document root on the port it publishes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include "TestEnv.h"

namespace {

TEST(ZentrelProgram, ServesTheDocumentRootOnThePublishedPort)
{
    const QString base = TestEnv::makeDir("program");
    const QString app = base + "/app";
    QDir().mkpath(app);
    ASSERT_TRUE(QFile::copy(TestEnv::builtProgram("zentrel"), app + "/zentrel"));
    QFile::setPermissions(app + "/zentrel", QFile::permissions(TestEnv::builtProgram("zentrel")));
    // The document viewer the program loads from its own folder.
    const QString viewer = QFileInfo(TestEnv::builtProgram("zentrel")).absolutePath() + "/libLectorn.so";
    ASSERT_TRUE(QFile::copy(viewer, app + "/libLectorn.so"));
    TestEnv::writeFile(app + "/docroot/hello.txt", "hello from the document root\n");
    TestEnv::writeFile(app + "/docroot/copy.ini", "[secret]\n");

    // The first candidate is taken; the program moves on to the next.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const quint16 free = TestEnv::freePort();
    TestEnv::writeFile(app + "/zentrel.ini",
                       "[logging]\nfileName=%data%/logs/zentrel.log\n"
                       "[listener]\nports=" +
                           QByteArray::number(taken.serverPort()) + "," + QByteArray::number(free) +
                           "\nreadTimeout=700\nuseSystemCertStore=true\n"
                           "[docroot]\npath=docroot\n");

    const QString data = base + "/data";
    const QString runtime = base + "/run";
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZENTREL_ALLOW_ROOT", "1");
    env.insert("XDG_DATA_HOME", data);
    env.insert("XDG_CONFIG_HOME", base + "/config");
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("HOME", base);
    // When the program makes its localhost certificate, it goes into the "crt" folder beside
    // the program folder and its root into a private machine store: no question is asked.
    const QString machineStore = TestEnv::makeDir("program/machine-certstore");
    env.insert("ZENTREL_MACHINE_CERTSTORE", machineStore);
    env.insert("ZENTREL_SYSTEM_TRUST_BUNDLE", "");
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(app);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(app + "/zentrel", {"-intray"});
    ASSERT_TRUE(program.waitForStarted());

    const QString portFile = data + "/TORVEX/Zentrel/current.port";
    ASSERT_TRUE(TestEnv::waitFor([&] { return QFile::exists(portFile); }, 20000)) << program.readAll().toStdString();
    ASSERT_TRUE(TestEnv::waitFor([&] { return !TestEnv::readFile(portFile).isEmpty(); }));
    const QByteArray port = TestEnv::readFile(portFile);
    EXPECT_EQ(port, QByteArray::number(free));

    // With a localhost certificate the port speaks HTTPS, verified against the program's root.
    const QString root = base + "/crt/VarnookRoot.crt";
    QStringList curl = {"-sS", "--max-time", "10"};
    QString url = "http://127.0.0.1:" + port;
    if (QFile::exists(root)) {
        curl << "--cacert" << root << "--resolve"
             << "localhost:" + port + ":127.0.0.1";
        url = "https://localhost:" + port;
    }
    QByteArray out;
    EXPECT_EQ(TestEnv::run("curl", curl + QStringList{url + "/hello.txt"}, &out), 0);
    EXPECT_EQ(out, "hello from the document root\n");
    EXPECT_EQ(
        TestEnv::run("curl", curl + QStringList{"-o", "/dev/null", "-w", "%{http_code}", url + "/copy.ini"}, &out), 0);
    EXPECT_EQ(out, "403");

    // "/version" asks the viewer for its PDF tools only through a cache: however often it is
    // requested, the viewer's complaint about its missing tools is logged once.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(TestEnv::run("curl", curl + QStringList{"-o", "/dev/null", url + "/version"}), 0);
    const QString log = data + "/TORVEX/Zentrel/logs/zentrel.log";
    EXPECT_TRUE(TestEnv::waitFor([&] { return TestEnv::readFile(log).contains("Lectorn : no pdfinfo"); }));
    EXPECT_EQ(TestEnv::readFile(log).count("Lectorn : no pdftool"), 1) << TestEnv::readFile(log).toStdString();
    EXPECT_EQ(TestEnv::readFile(log).count("Lectorn : no pdfinfo"), 1);

    // An idle connection is closed by the program after "readTimeout".
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, quint16(port.toInt()));
    ASSERT_TRUE(idle.waitForConnected(5000));
    EXPECT_TRUE(TestEnv::waitFor([&] { return idle.state() == QAbstractSocket::UnconnectedState; }, 5000));

    program.terminate();
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished();
    }
}

}  // namespace
