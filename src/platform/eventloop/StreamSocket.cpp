#include "platform/eventloop/StreamSocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/eventloop/DirectSocketNotifier.h"
#include "platform/eventloop/PollEventDispatcher.h"
#include "platform/eventloop/TlsServerContext.h"

namespace Platform {

namespace {

// What one read asks the system for: a request head fits many times over.
constexpr size_t readChunk = 16384;
// What one turn reads at most before the reader gets it, so that a client sending a large
// body cannot make the buffer grow faster than it is taken.
constexpr size_t readTurnLimit = 262144;
// What one read of a lingering connection takes, to be dropped.
constexpr size_t dropChunk = 65536;
// Bytes written that are sent without waiting for flush() or the event loop.
constexpr size_t sendAtOnce = 16384;
// A buffer emptied with more room than this gives it back.
constexpr size_t keptCapacity = 262144;

QString systemText(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

// OpenSSL's socket transport writes with write(2), which raises SIGPIPE when the peer has
// gone; this one sends without the signal and is otherwise the same.
int bioWrite(BIO* bio, const char* data, int size)
{
    BIO_clear_retry_flags(bio);
    const int fd = int(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    ssize_t sent = 0;
    do {
        sent = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_write(bio);
    return int(sent);
}

int bioRead(BIO* bio, char* data, int size)
{
    BIO_clear_retry_flags(bio);
    const int fd = int(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    ssize_t got = 0;
    do {
        got = ::read(fd, data, size_t(size));
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_read(bio);
    return int(got);
}

long bioControl(BIO*, int command, long, void*)
{
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* socketTransport()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zentrel stream socket");
        if (made) {
            BIO_meth_set_write(made, bioWrite);
            BIO_meth_set_read(made, bioRead);
            BIO_meth_set_ctrl(made, bioControl);
            BIO_meth_set_create(made, bioCreate);
        }
        return made;
    }();
    return method;
}

}  // namespace

char* StreamSocket::Bytes::room(size_t n)
{
    if (begin == end)
        begin = end = 0;
    if (capacity - end >= n)
        return block.get() + end;
    const size_t used = size();
    if (capacity - used >= n) {
        std::memmove(block.get(), block.get() + begin, used);
    } else {
        const size_t larger = std::max(capacity * 2, used + n);
        std::unique_ptr<char[]> bigger(new char[larger]);
        if (used)
            std::memcpy(bigger.get(), block.get() + begin, used);
        block = std::move(bigger);
        capacity = larger;
    }
    begin = 0;
    end = used;
    return block.get() + end;
}

void StreamSocket::Bytes::consume(size_t n)
{
    begin += std::min(n, size());
    if (begin != end)
        return;
    begin = end = 0;
    // A block grown for one large answer is not kept for the rest of the connection.
    if (capacity > keptCapacity) {
        block.reset();
        capacity = 0;
    }
}

StreamSocket::StreamSocket(QObject* parent) : QIODevice(parent) {}

StreamSocket::~StreamSocket()
{
    tls.reset();
    if (fd >= 0)
        ::close(fd);
}

bool StreamSocket::adopt(int descriptor, bool watch)
{
    if (fd >= 0)
        abort();
    int type = 0;
    socklen_t typeSize = sizeof type;
    const int flags = fcntl(descriptor, F_GETFL);
    if (getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_STREAM || flags < 0 ||
        fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0) {
        setErrorString(type != SOCK_STREAM && errno == 0 ? QStringLiteral("not a stream socket") : systemText(errno));
        if (descriptor >= 0)
            ::close(descriptor);
        return false;
    }
    // Every send is a whole answer or a large piece of one: nothing is gained by holding
    // small pieces back for the peer's acknowledgement.
    const int on = 1;
    setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    fd = descriptor;
    connectionState = Connected;
    failure = NoError;
    incoming.clear();
    outgoing.clear();
    receivedTotal = 0;
    handshakeDone = false;
    wantsWritable = false;
    retrySize = 0;
    lingering = false;
    sendingShut = false;
    delete readNotifier;
    delete writeNotifier;
    readNotifier = nullptr;
    writeNotifier = nullptr;
    if (watch)
        watchDescriptor();
    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    return true;
}

void StreamSocket::watchDescriptor()
{
    delete readNotifier;
    delete writeNotifier;
    watchDecisionDue = false;
    readNotifier = new DirectSocketNotifier(
        fd, QSocketNotifier::Read, [this] { onReadable(); }, this);
    writeNotifier = new DirectSocketNotifier(
        fd, QSocketNotifier::Write, [this] { onWritable(); }, this);
    writeNotifier->setEnabled(false);
    // A socket that is closing reads only when it lingers with its sending side shut.
    readNotifier->setEnabled(connectionState == Connected || sendingShut);
}

void StreamSocket::handOver(QThread* target)
{
    // Notifiers belong to the dispatcher of their thread: they go, and the receiving thread
    // makes its own. A decision on watching for room that this thread's loop still holds is
    // dropped with them (it is guarded by the read notifier).
    delete readNotifier;
    delete writeNotifier;
    readNotifier = nullptr;
    writeNotifier = nullptr;
    watchDecisionDue = false;
    moveToThread(target);
}

void StreamSocket::resume()
{
    if (fd < 0)
        return;
    watchDescriptor();
    updateWriteNotifier();
}

void StreamSocket::startServerTls(const TlsServerContext& context)
{
    if (fd < 0)
        return;
    ERR_clear_error();
    tls.reset(context.handle() ? SSL_new(context.handle()) : nullptr);
    BIO* transport = tls ? BIO_new(socketTransport()) : nullptr;
    if (!transport) {
        fail(HandshakeFailed, QString::fromStdString("no TLS session: " + OpenSsl::takeErrors()));
        return;
    }
    BIO_set_data(transport, reinterpret_cast<void*>(std::intptr_t(fd)));
    SSL_set_bio(tls.get(), transport, transport);
    SSL_set_accept_state(tls.get());
    // Take all the descriptor has in one read; records wait in OpenSSL until they are read.
    SSL_set_read_ahead(tls.get(), 1);
    handshakeDone = false;
}

qint64 StreamSocket::bytesAvailable() const
{
    return qint64(incoming.size()) + QIODevice::bytesAvailable();
}

qint64 StreamSocket::bytesToWrite() const
{
    return qint64(outgoing.size());
}

bool StreamSocket::canReadLine() const
{
    return std::memchr(incoming.data(), '\n', incoming.size()) != nullptr || QIODevice::canReadLine();
}

qint64 StreamSocket::readData(char* data, qint64 maxSize)
{
    const size_t n = std::min(size_t(std::max<qint64>(maxSize, 0)), incoming.size());
    if (n == 0)
        return fd < 0 ? -1 : 0;
    std::memcpy(data, incoming.data(), n);
    incoming.consume(n);
    return qint64(n);
}

qint64 StreamSocket::readLineData(char* data, qint64 maxSize)
{
    const size_t most = std::min(size_t(std::max<qint64>(maxSize, 0)), incoming.size());
    if (most == 0)
        return fd < 0 ? -1 : 0;
    const void* lineEnd = std::memchr(incoming.data(), '\n', most);
    const size_t n = lineEnd ? size_t(static_cast<const char*>(lineEnd) - incoming.data()) + 1 : most;
    std::memcpy(data, incoming.data(), n);
    incoming.consume(n);
    return qint64(n);
}

qint64 StreamSocket::writeData(const char* data, qint64 size)
{
    char* into = writeRoom(size_t(size));
    if (!into) {
        setErrorString(QStringLiteral("the connection has ended"));
        return -1;
    }
    std::memcpy(into, data, size_t(size));
    return commitWrite(size_t(size)) ? size : -1;
}

char* StreamSocket::writeRoom(size_t size)
{
    if (fd < 0 || connectionState != Connected)
        return nullptr;
    return outgoing.room(size);
}

bool StreamSocket::commitWrite(size_t size)
{
    outgoing.grow(size);
    // Small pieces wait for flush() or the next turn of the event loop, so that the pieces
    // of one answer leave together; large amounts go at once.
    if (outgoing.size() >= sendAtOnce && !sendWaiting())
        return false;
    watchForRoomSoon();
    return true;
}

void StreamSocket::watchForRoomSoon()
{
    if (watchDecisionDue || !writeNotifier || writeNotifier->isEnabled())
        return;
    // An answer is written and then flushed by its writer before the loop looks again:
    // switching the write notifier on for it and off after the send would be for nothing.
    auto* loop = qobject_cast<PollEventDispatcher*>(QAbstractEventDispatcher::instance());
    if (!loop) {
        updateWriteNotifier();
        return;
    }
    watchDecisionDue = true;
    loop->callBeforeNextPoll(readNotifier, [this] {
        watchDecisionDue = false;
        updateWriteNotifier();
    });
}

qint64 StreamSocket::transmit(const char* data, size_t size)
{
    if (tls) {
        if (!handshakeDone)
            return 0;
        // A send that OpenSSL could not finish is repeated with the same bytes.
        const size_t n = retrySize ? retrySize : std::min(size, size_t(INT_MAX));
        ERR_clear_error();
        const int sent = SSL_write(tls.get(), data, int(n));
        if (sent > 0) {
            retrySize = 0;
            return sent;
        }
        const int code = SSL_get_error(tls.get(), sent);
        if (code == SSL_ERROR_WANT_WRITE || code == SSL_ERROR_WANT_READ) {
            retrySize = n;
            return 0;
        }
        if (code == SSL_ERROR_SYSCALL) {
            failure = (errno == EPIPE || errno == ECONNRESET || errno == 0) ? PeerClosed : SystemError;
            setErrorString(errno ? systemText(errno) : QStringLiteral("the peer closed the connection"));
        } else {
            failure = TlsFailed;
            setErrorString(QString::fromStdString(OpenSsl::takeErrors()));
        }
        ERR_clear_error();
        return -1;
    }
    ssize_t sent = 0;
    do {
        sent = ::send(fd, data, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent >= 0)
        return sent;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return 0;
    failure = (errno == EPIPE || errno == ECONNRESET) ? PeerClosed : SystemError;
    setErrorString(systemText(errno));
    return -1;
}

bool StreamSocket::sendWaiting(bool* progressed)
{
    while (outgoing.size() > 0) {
        const qint64 sent = transmit(outgoing.data(), outgoing.size());
        if (sent < 0) {
            fail(failure, errorString());
            return false;
        }
        if (sent == 0)
            break;
        outgoing.consume(size_t(sent));
        if (progressed)
            *progressed = true;
    }
    return true;
}

bool StreamSocket::flush()
{
    bool progressed = false;
    if (fd < 0 || outgoing.size() == 0 || !sendWaiting(&progressed))
        return progressed;
    if (outgoing.size() == 0 && connectionState == Closing)
        finishClosing();
    else
        updateWriteNotifier();
    return progressed;
}

bool StreamSocket::waitForBytesWritten(int msecs)
{
    if (fd < 0 || outgoing.size() == 0)
        return false;
    QDeadlineTimer deadline(msecs);
    for (;;) {
        pollfd writable{fd, POLLOUT, 0};
        const int ready = ::poll(&writable, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            setErrorString(ready == 0 ? QStringLiteral("timed out") : systemText(errno));
            return false;
        }
        bool progressed = false;
        if (!sendWaiting(&progressed))
            return false;
        if (progressed) {
            if (outgoing.size() == 0 && connectionState == Closing)
                finishClosing();
            else
                updateWriteNotifier();
            return true;
        }
        if (deadline.hasExpired())
            return false;
    }
}

void StreamSocket::disconnectFromHost()
{
    if (fd < 0 || connectionState == Unconnected)
        return;
    // Nothing more is read from a connection that is ending.
    if (readNotifier)
        readNotifier->setEnabled(false);
    connectionState = Closing;
    if (outgoing.size() > 0 && !sendWaiting())
        return;
    if (outgoing.size() > 0)
        updateWriteNotifier();
    else
        finishClosing();
}

void StreamSocket::disconnectLingering(size_t maxDropped, int lingerMs)
{
    if (fd < 0 || connectionState == Unconnected)
        return;
    lingering = true;
    dropLimit = maxDropped;
    lingerTime = lingerMs;
    dropped = 0;
    // Until the bytes that wait are out, nothing is read: the peer's bytes wait in the system.
    disconnectFromHost();
}

void StreamSocket::finishClosing()
{
    if (lingering && sendingShut)
        return;
    if (tls && handshakeDone) {
        // Tell the peer that the data is complete; its answer is not awaited.
        ERR_clear_error();
        SSL_shutdown(tls.get());
        ERR_clear_error();
    }
    if (!lingering) {
        end();
        return;
    }
    // The peer reads the end of the data behind the last byte, while it may still send.
    ::shutdown(fd, SHUT_WR);
    sendingShut = true;
    lingerDeadline.setRemainingTime(lingerTime);
    if (readNotifier)
        readNotifier->setEnabled(true);
    dropLingering();
}

void StreamSocket::dropLingering()
{
    // Raw bytes, with TLS too: they are dropped unread, and the TLS session has ended.
    char scrap[dropChunk];
    size_t thisTurn = 0;
    for (;;) {
        const ssize_t n = ::read(fd, scrap, sizeof scrap);
        if (n > 0) {
            dropped += size_t(n);
            thisTurn += size_t(n);
            if (dropped >= dropLimit || lingerDeadline.hasExpired()) {
                end();
                return;
            }
            // A peer that sends without pause does not keep the loop from its other work.
            if (thisTurn >= readTurnLimit)
                return;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // The peer has ended too (or reset the connection): nothing is left to protect.
        end();
        return;
    }
}

void StreamSocket::abort()
{
    outgoing.clear();
    end();
}

void StreamSocket::close()
{
    abort();
    QIODevice::close();
    incoming.clear();
}

void StreamSocket::fail(Error error, const QString& text)
{
    failure = error;
    setErrorString(text);
    emit errorOccurred(error);
    outgoing.clear();
    end();
}

void StreamSocket::end()
{
    if (fd < 0)
        return;
    const bool wasUp = connectionState != Unconnected;
    // Between handOver() and resume() the socket has no notifiers.
    if (readNotifier)
        readNotifier->setEnabled(false);
    if (writeNotifier)
        writeNotifier->setEnabled(false);
    tls.reset();
    ::close(fd);
    fd = -1;
    connectionState = Unconnected;
    wantsWritable = false;
    retrySize = 0;
    lingering = false;
    sendingShut = false;
    if (wasUp)
        emit disconnected();
}

void StreamSocket::updateWriteNotifier()
{
    if (!writeNotifier)
        return;
    const bool wanted = fd >= 0 && (wantsWritable ||
                                    (outgoing.size() > 0 && (!tls || handshakeDone) && connectionState != Unconnected));
    if (writeNotifier->isEnabled() != wanted)
        writeNotifier->setEnabled(wanted);
}

bool StreamSocket::shake()
{
    ERR_clear_error();
    const int result = SSL_do_handshake(tls.get());
    if (result == 1) {
        handshakeDone = true;
        wantsWritable = false;
        updateWriteNotifier();
        return true;
    }
    const int code = SSL_get_error(tls.get(), result);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
        wantsWritable = code == SSL_ERROR_WANT_WRITE;
        updateWriteNotifier();
        return true;
    }
    const std::string errors = OpenSsl::takeErrors();
    fail(HandshakeFailed, errors.empty() ? (errno ? systemText(errno) : QStringLiteral("the peer ended the handshake"))
                                         : QString::fromStdString(errors));
    return false;
}

bool StreamSocket::receive(size_t* got)
{
    for (;;) {
        char* into = incoming.room(readChunk);
        if (tls) {
            ERR_clear_error();
            const int n = SSL_read(tls.get(), into, int(readChunk));
            if (n > 0) {
                incoming.grow(size_t(n));
                receivedTotal += n;
                *got += size_t(n);
                // What OpenSSL read ahead is decrypted now; the descriptor is asked again
                // only when it turns readable.
                if (*got >= readTurnLimit || !SSL_has_pending(tls.get()))
                    return true;
                continue;
            }
            const int code = SSL_get_error(tls.get(), n);
            if (code == SSL_ERROR_WANT_READ)
                return true;
            if (code == SSL_ERROR_WANT_WRITE) {
                wantsWritable = true;
                updateWriteNotifier();
                return true;
            }
            if (code == SSL_ERROR_ZERO_RETURN || (code == SSL_ERROR_SYSCALL && (errno == 0 || errno == ECONNRESET))) {
                failure = PeerClosed;
                setErrorString(QStringLiteral("the peer closed the connection"));
            } else if (code == SSL_ERROR_SYSCALL) {
                failure = SystemError;
                setErrorString(systemText(errno));
            } else {
                failure = TlsFailed;
                setErrorString(QString::fromStdString(OpenSsl::takeErrors()));
            }
            ERR_clear_error();
            return false;
        }
        const ssize_t n = ::read(fd, into, readChunk);
        if (n > 0) {
            incoming.grow(size_t(n));
            receivedTotal += n;
            *got += size_t(n);
            // A read that did not fill the chunk took all there was.
            if (size_t(n) < readChunk || *got >= readTurnLimit)
                return true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        failure = (n == 0 || errno == ECONNRESET) ? PeerClosed : SystemError;
        setErrorString(n == 0 ? QStringLiteral("the peer closed the connection") : systemText(errno));
        return false;
    }
}

void StreamSocket::onReadable()
{
    if (fd >= 0 && sendingShut) {
        dropLingering();
        return;
    }
    if (fd < 0 || connectionState != Connected)
        return;
    if (tls && !handshakeDone && (!shake() || !handshakeDone))
        return;
    size_t got = 0;
    const bool open = receive(&got);
    // Data that came before the end is offered before the end is told.
    if (got > 0) {
        if (readHandler)
            readHandler();
        else
            emit readyRead();
        if (fd < 0)
            return;
    }
    if (!open) {
        fail(failure, errorString());
        return;
    }
    if (outgoing.size() > 0 && retrySize > 0)
        flush();
}

void StreamSocket::onWritable()
{
    if (fd < 0)
        return;
    if (wantsWritable) {
        // The handshake or a read waited for this.
        wantsWritable = false;
        updateWriteNotifier();
        onReadable();
        if (fd < 0)
            return;
    }
    if (outgoing.size() > 0) {
        if (!sendWaiting())
            return;
    }
    if (outgoing.size() == 0 && connectionState == Closing)
        finishClosing();
    else
        updateWriteNotifier();
}

}  // namespace Platform
