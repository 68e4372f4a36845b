// The single-instance guard's socket: naming, framing, limits and the "ack" reply.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>
#include <atomic>
#include <future>
#include <mutex>

#include "TestEnv.h"
#include "shared/QtLocalPeer.h"
#include "shared/QtWatchDog.h"

namespace {

// CRC-16 of ISO 3309 (X.25), written out here to check the name's checksum part.
quint16 crcIso3309(const QByteArray& data)
{
    // Works on the bit-reversed form of the checksum: low bits leave first, so the polynomial is
    // 0x8408 and the shift goes right. Empty input gives 0, since the final complement undoes the
    // start value 0xFFFF.
    quint16 crc = 0xFFFF;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0x8408) : static_cast<quint16>(crc >> 1);
    }
    // The ~ promotes crc to int, so the cast is needed to get back to 16 bits.
    return static_cast<quint16>(~crc);
}

// Runs f on a thread of its own (a sender must not block the listener's event loop) and
// keeps this thread's events flowing until it is done.
template <typename F>
auto onOtherThread(F f) -> decltype(f())
{
    auto future = std::async(std::launch::async, f);
    // The zero wait only polls. The listener lives on this thread and answers only while its
    // events run, so a blocking get() here would leave the sender waiting for its "ack" until it
    // times out.
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        TestEnv::processEventsFor(5);
    return future.get();
}

// The wire format is a 4-byte big-endian count of bytes, not characters, followed by the text:
// "abc" becomes 00 00 00 03 61 62 63.
QByteArray frame(const QByteArray& text)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(text.size()), out.data());
    return out + text;
}

struct Listener {
    Listener() : peer(nullptr, "zentrel-test")
    {
        // This call is more than a check: it makes the peer start listening, so the tests can use
        // the socket as soon as a Listener exists.
        EXPECT_FALSE(peer.isClient()) << "nobody else listens, so this peer becomes the instance";
        QObject::connect(&peer, &QtLocalPeer::messageReceived, [this](const QString& m) { received << m; });
    }
    QtLocalPeer peer;
    QStringList received;
};

}  // namespace

TEST(SingleInstance, SocketNameFromIdentifierChecksumAndSession)
{
    const QString crc = QString::number(crcIso3309("zentrel"), 16);
    const QString uid = QString::number(::getuid(), 16);
    EXPECT_EQ(QtLocalPeer::socketNameFor("zentrel", true, 0), "qtsingleapp--zentrel-" + crc);
    // With false as second argument a suffix in hex follows: the session number, or the user id
    // when the session is 0. User 1000 would give "-3e8", and session 0x2a gives "-2a".
    EXPECT_EQ(QtLocalPeer::socketNameFor("zentrel", false, 0), "qtsingleapp--zentrel-" + crc + "-" + uid);
    EXPECT_EQ(QtLocalPeer::socketNameFor("zentrel", false, 0x2a), "qtsingleapp--zentrel-" + crc + "-2a");

    QtLocalPeer peer(nullptr, "zentrel");
    EXPECT_EQ(peer.serverPath(), QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + "/" + peer.name());
}

TEST(SingleInstance, SecondPeerSendsWakeupAndGetsAck)
{
    Listener first;
    struct stat st {};
    ASSERT_EQ(::stat(first.peer.serverPath().toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // 077 masks the group and other bits: mode 0600 leaves 0, while 0660 would leave 060 and fail.
    EXPECT_EQ(st.st_mode & 077, 0u) << "only the owner may connect";

    const bool sent = onOtherThread([] {
        QtLocalPeer second(nullptr, "zentrel-test");
        if (!second.isClient())
            return false;
        // The second text has 8 characters but 9 bytes in UTF-8, so a length counted in characters
        // would cut off its end.
        return second.sendMessage("Wakeup", 5000) && second.sendMessage(QString::fromUtf8("Quit ütf"), 5000);
    });
    EXPECT_TRUE(sent);
    EXPECT_EQ(first.received, QStringList({"Wakeup", QString::fromUtf8("Quit ütf")}));
}

TEST(SingleInstance, SendWithoutInstanceFailsAtOnce)
{
    QtLocalPeer lonely(nullptr, "zentrel-nobody");
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(lonely.sendMessage("Wakeup", 5000));
    // The bound lies far below the 5000 ms the call was allowed, so waiting out the timeout cannot
    // pass.
    EXPECT_LT(t.elapsed(), 250) << "no retry pause when the server does not exist";
}

TEST(SingleInstance, OversizedAndTruncatedMessagesAreDropped)
{
    Listener first;
    const QString path = first.peer.serverPath();

    // A length far above the limit: the connection is closed without reading the body.
    const bool closedOnHugeLength = onOtherThread([path] {
        QLocalSocket s;
        s.connectToServer(path);
        if (!s.waitForConnected(2000))
            return false;
        QByteArray header(4, '\0');
        // Still positive as a signed 32-bit number, so the length has to be refused for its size
        // and not for a negative sign.
        qToBigEndian<quint32>(0x7FFFFFF0u, header.data());
        s.write(header + "Wakeup");
        s.waitForBytesWritten(2000);
        // The empty read matters as much as the disconnect: an "ack" before closing would tell the
        // sender that its message was taken.
        return s.waitForDisconnected(3000) && s.readAll().isEmpty();
    });
    EXPECT_TRUE(closedOnHugeLength);

    // Just above the limit is refused too; exactly the limit is delivered.
    const quint32 limit = QtLocalPeer::maxMessageSize;
    const bool limits = onOtherThread([path, limit] {
        QLocalSocket over;
        over.connectToServer(path);
        if (!over.waitForConnected(2000))
            return false;
        over.write(frame(QByteArray(static_cast<int>(limit) + 1, 'x')));
        over.waitForBytesWritten(2000);
        const bool overDropped = over.waitForDisconnected(3000) && over.readAll().isEmpty();

        QLocalSocket exact;
        exact.connectToServer(path);
        if (!exact.waitForConnected(2000))
            return false;
        exact.write(frame(QByteArray(static_cast<int>(limit), 'y')));
        exact.waitForBytesWritten(2000);
        QByteArray ack;
        // The reply may arrive in pieces, so reading goes on until three bytes are there or 3
        // seconds pass with nothing new.
        while (ack.size() < 3 && exact.waitForReadyRead(3000))
            ack += exact.readAll();
        return overDropped && ack == "ack";
    });
    EXPECT_TRUE(limits);
    // One entry for two senders shows that the oversized text was not delivered; the assertion
    // also guards the at(0) below.
    ASSERT_EQ(first.received.size(), 1);
    EXPECT_EQ(first.received.at(0), QString(static_cast<int>(limit), 'y'));

    // A sender that stops in the middle: nothing is delivered, padded or otherwise.
    first.received.clear();
    const bool truncatedDropped = onOtherThread([path] {
        QLocalSocket s;
        s.connectToServer(path);
        if (!s.waitForConnected(2000))
            return false;
        QByteArray header(4, '\0');
        qToBigEndian<quint32>(10u, header.data());
        // The header promises 10 bytes and only 3 follow. The sender then keeps its end open, so
        // the listener has to end the connection by its own receive timeout, which the wait below
        // allows for with 3 seconds to spare.
        s.write(header + "Wak");
        s.waitForBytesWritten(2000);
        return s.waitForDisconnected(QtLocalPeer::receiveTimeoutMs + 3000) && s.readAll().isEmpty();
    });
    EXPECT_TRUE(truncatedDropped);
    TestEnv::processEventsFor(50);
    EXPECT_TRUE(first.received.isEmpty()) << first.received.join('|').toStdString();

    // The instance still serves well-formed messages afterwards.
    EXPECT_TRUE(onOtherThread([] {
        QtLocalPeer again(nullptr, "zentrel-test");
        return again.sendMessage("Wakeup", 5000);
    }));
    EXPECT_EQ(first.received, QStringList({"Wakeup"}));
}

TEST(SingleInstance, SocketLeftByADeadInstanceIsTakenOver)
{
    // Only constructed at this point, not yet listening: the bind below needs the path to be free.
    QtLocalPeer peer(nullptr, "zentrel-stale");
    // A socket file that nobody listens on any more, as a killed instance leaves it.
    QByteArray out;
    // bind creates the socket file, and the script exits without removing it, so the path exists
    // but connections to it are refused.
    ASSERT_EQ(
        TestEnv::run(
            "python3",
            {"-c", "import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])", peer.serverPath()}, &out),
        0);
    ASSERT_TRUE(QFileInfo::exists(peer.serverPath()));
    EXPECT_FALSE(peer.isClient()) << "the stale socket must not keep the program from starting";

    QStringList received;
    QObject::connect(&peer, &QtLocalPeer::messageReceived, [&](const QString& m) { received << m; });
    EXPECT_TRUE(onOtherThread([] {
        QtLocalPeer sender(nullptr, "zentrel-stale");
        return sender.sendMessage("Wakeup", 5000);
    }));
    EXPECT_EQ(received, QStringList({"Wakeup"}));
}

TEST(SingleInstance, WatchDogReportsAServerThatIsGone)
{
    // Static, because a message handler is a plain function pointer and its lambda can capture
    // nothing. The mutex is there because Qt may call the handler from whichever thread logs.
    static std::mutex lock;
    static QStringList critical;
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
        std::lock_guard<std::mutex> guard(lock);
        if (type == QtCriticalMsg)
            critical << m;
    });
    auto count = [] {
        std::lock_guard<std::mutex> guard(lock);
        // QStringList::count compares whole strings, so the watchdog's message has to match
        // exactly.
        return critical.count("IPC server gone offline.");
    };
    {
        Listener instance;
        // Declared after the instance and so destroyed before it; the watchdog never sees its
        // server go away when the block ends.
        QtWatchDog alive(nullptr, instance.peer.serverPath());
        TestEnv::processEventsFor(3500);
        EXPECT_EQ(count(), 0) << "a listening server is not reported";
    }
    QtWatchDog gone(nullptr, QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + "/nobody-here");
    EXPECT_TRUE(TestEnv::waitFor([&] { return count() > 0; }, 5000));
    // Until this call the handler above swallows all Qt messages of the process, so later tests
    // would lose theirs.
    qInstallMessageHandler(previous);
}
