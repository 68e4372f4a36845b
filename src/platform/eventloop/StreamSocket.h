#pragma once

#include <QDeadlineTimer>
#include <QIODevice>
#include <cstddef>
#include <functional>
#include <memory>

#include "platform/openssl/OpenSsl.h"

class QSocketNotifier;
class QThread;

namespace Platform {

class TlsServerContext;

// A connected stream socket (TCP) as a QIODevice, with or without TLS, for a thread that
// serves one connection at a time from its event loop.
//
// What it saves over QTcpSocket/QSslSocket: a request costs one read and one send, with
// no size query in front of every read. With TLS, OpenSSL works on the descriptor itself
// and reads ahead, so a request costs one read there too.
//
// Reads take what the system has when the descriptor turns readable and then emit
// readyRead() (or call the read handler). Written bytes are sent by flush(), at the next
// turn of the event loop, or at once when they are many; what the system does not take
// waits in the socket until the descriptor turns writable (bytesToWrite(),
// waitForBytesWritten()). The end of the
// connection, by either side, emits disconnected() once; a failure or the peer's end emits
// errorOccurred() before it.
class StreamSocket : public QIODevice {
    Q_OBJECT
public:
    enum State { Unconnected, Connected, Closing };
    enum Error {
        NoError,
        PeerClosed,       // the peer ended or reset the connection
        HandshakeFailed,  // the TLS handshake did not succeed
        TlsFailed,        // TLS failed after the handshake
        SystemError,      // another failure of the connection
    };
    Q_ENUM(Error)

    explicit StreamSocket(QObject* parent = nullptr);
    ~StreamSocket() override;
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    // Takes a connected descriptor (closed with the socket) and opens the device for
    // reading and writing. False with errorString() when it is not a usable socket; the
    // descriptor is closed then too. watch false: the descriptor is not watched until
    // resume(), for a socket that may go to another thread at once (see readNow()).
    bool adopt(int descriptor, bool watch = true);
    // Speaks TLS as the server from now on; the handshake proceeds as the client's data
    // arrives. The context must outlive the connection.
    void startServerTls(const TlsServerContext& context);

    // Gives the connection to another thread: stops watching the descriptor here and moves
    // the socket (with its TLS session and the bytes it holds) to target. Call it on the
    // socket's own thread with no read handler or connections left that belong to this
    // one; the receiving thread then calls resume() before anything else.
    void handOver(QThread* target);
    // Watches the descriptor from the calling thread again, after handOver() (or an adopt()
    // without watching). Bytes that arrived before are already held (bytesAvailable()); no
    // readiness is told for them.
    void resume();
    // Reads (or goes on with the TLS handshake) as if the descriptor had turned readable: what
    // the connection already holds is taken without waiting for the loop.
    void readNow() { onReadable(); }

    // Called instead of emitting readyRead() when bytes have arrived: a single reader
    // that is told straight away, without a signal (empty: readyRead() again).
    void setReadHandler(std::function<void()> handler) { readHandler = std::move(handler); }

    State state() const { return connectionState; }
    // TLS is spoken on the connection (its handshake may still be under way).
    bool isTls() const { return bool(tls); }
    // TLS: the handshake is done.
    bool isEncrypted() const { return tls && handshakeDone; }
    Error error() const { return failure; }
    // Bytes of data received on this connection so far (after TLS, before they are read).
    qint64 bytesReceived() const { return receivedTotal; }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    bool canReadLine() const override;
    bool waitForBytesWritten(int msecs) override;

    // Room for size more bytes to send, to be written in place and handed over with
    // commitWrite(size): the same as write(), without a copy. Null when the connection
    // takes no more bytes; commitWrite is false when sending them failed.
    char* writeRoom(size_t size);
    bool commitWrite(size_t size);

    // Sends what waits, as far as the system takes it now; true when something left.
    bool flush();
    // Ends the connection once the bytes that wait are sent; nothing more is read.
    void disconnectFromHost();
    // Ends the connection with a peer that may still be sending, as a server does after an
    // answer to a request it has not read whole. Closing with unread bytes would reset the
    // connection, and the reset can make the peer's system drop the answer before the peer
    // has read it. So once the bytes that wait are sent, only the sending side is shut (the
    // peer reads the end of the data after them), and what the peer still sends is read and
    // dropped, never offered to the reader, until the peer ends too, `maxDropped` bytes were
    // dropped, or data comes `lingerMs` ms after the sending side was shut: then the
    // connection ends. A peer that stays silent without ending is for the caller to bound.
    void disconnectLingering(size_t maxDropped, int lingerMs);
    // Ends the connection now; bytes that wait are dropped.
    void abort();
    // Ends the connection now (as abort) and closes the device.
    void close() override;

signals:
    void disconnected();
    void errorOccurred(Platform::StreamSocket::Error error);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 readLineData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    // Bytes between two positions of one growing block; cheap to empty and refill.
    class Bytes {
    public:
        size_t size() const { return end - begin; }
        const char* data() const { return block.get() + begin; }
        // Room for at least n more bytes at the end.
        char* room(size_t n);
        void grow(size_t n) { end += n; }
        void consume(size_t n);
        void clear() { begin = end = 0; }

    private:
        std::unique_ptr<char[]> block;
        size_t capacity = 0;
        size_t begin = 0;
        size_t end = 0;
    };

    void onReadable();
    void onWritable();
    // Reads what the connection has (adding the count to got); false when it has ended,
    // with failure and errorString() set.
    bool receive(size_t* got);
    // Continues the TLS handshake; false when it has failed (the end is handled).
    bool shake();
    // Bytes of data taken by the connection (0 when it takes none now), -1 on failure
    // (failure and errorString() set).
    qint64 transmit(const char* data, size_t size);
    // Sends the waiting bytes; false when the connection has failed (the end is handled).
    bool sendWaiting(bool* progressed = nullptr);
    void fail(Error error, const QString& text);
    // The waiting bytes are out: ends the connection that is closing, or shuts its sending
    // side when it lingers.
    void finishClosing();
    // Reads and drops what a lingering connection's peer sends; ends the connection at a bound.
    void dropLingering();
    // Closes the descriptor; disconnected() when the connection was up.
    void end();
    void updateWriteNotifier();
    // The notifiers of the descriptor on the current thread.
    void watchDescriptor();
    // Buffered bytes: watching for room to send them is decided when the loop next looks
    // for events, by when flush() has usually sent them.
    void watchForRoomSoon();

    int fd = -1;
    State connectionState = Unconnected;
    Error failure = NoError;
    std::function<void()> readHandler;
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
    Bytes incoming;
    Bytes outgoing;
    OpenSsl::SslPtr tls;
    bool handshakeDone = false;
    bool wantsWritable = false;     // TLS: the handshake or a read waits for writability
    size_t retrySize = 0;           // TLS: a send to repeat with exactly this many bytes
    bool watchDecisionDue = false;  // watchForRoomSoon() awaits the loop
    bool lingering = false;         // closing: the peer's bytes are dropped until it ends
    bool sendingShut = false;       // lingering: the sending side is shut
    qint64 receivedTotal = 0;
    size_t dropLimit = 0;
    size_t dropped = 0;
    int lingerTime = 0;
    QDeadlineTimer lingerDeadline;  // from the shut of the sending side
};

}  // namespace Platform
