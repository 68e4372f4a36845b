// A client-side zentrel (varnook_mode=client) on an X server of its own, whose display window
// receives a seeded random stream of window packets from a hostile server side
// (tests/syncview/hostile_peer.py, speaking the relay framing as tools/vcpeer.py does): event
// types of other classes, extreme and non-finite numbers, texts no key types, short and random
// payloads. The program lives on: its display still answers on the GUI thread, its channel
// still answers the pad list, and the events no window sends are dropped with a log line.
#include <gtest/gtest.h>

#include <QProcess>

#include "TestEnv.h"
#include "ZentrelUnderTest.h"

namespace {

const QString hostilePeer = QStringLiteral(TEST_SOURCE_DIR "/hostile_peer.py");
// Enough packets for the stream that ended the program after about 2,500, bounded in time.
constexpr int packets = 5000;
constexpr int seed = 103;

TEST(HostileServer, RandomWindowPacketsLeaveTheClientRunning)
{
    const quint16 relayPort = TestEnv::freePort();
    ZentrelUnderTest client("hostile-client",
                            QString("[common]\nvarnook_mode=client\n[channels]\nrelayPort=%1\n").arg(relayPort),
                            ZentrelUnderTest::privateEnvironment("client"));
    QByteArray out;
    const int rc = TestEnv::run("python3",
                                {hostilePeer, "--port", QString::number(relayPort), "--packets",
                                 QString::number(packets), "--seed", QString::number(seed), "--timeout", "60"},
                                &out, 170000);
    EXPECT_EQ(rc, 0) << out.right(2000).toStdString();
    EXPECT_TRUE(out.contains("sent " + QByteArray::number(packets) + " packets"));
    EXPECT_TRUE(out.contains("\nalive\n")) << out.right(2000).toStdString();
    EXPECT_EQ(client.process.state(), QProcess::Running);
    const QString log = client.log();
    EXPECT_TRUE(log.contains("SlaveWindow::api_keyEvent: dropped an event of type "));
    EXPECT_TRUE(log.contains("SlaveWindow::api_mouseEvent: dropped an event of type "));
}

}  // namespace
