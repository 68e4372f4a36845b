/*
 * Runs one verified TLS connection over a blocking socket. connect builds a fresh context from the
 * stored anchors and client certificate, fixes the checks on the server before any byte is sent,
 * then opens the socket and shakes hands; writeAll and read work on the result. Failures inside
 * connect, close and the destructor all end in release, so the object can connect again with the
 * same settings. OpenSSL's error queue belongs to the thread, which is why it is emptied before
 * operations whose errors are reported.
 */
#include "platform/tls/TlsClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

namespace Platform {
namespace Tls {

namespace {

// Writing to a socket the peer has closed raises SIGPIPE, which would end the process.
// The signal is held back on this thread for the duration of one write and dropped.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE already pending before the block came from elsewhere, and the destructor must
        // leave it to be delivered.
        wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
    }
    ~SigpipeGuard()
    {
        if (!wasPending) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec zero{0, 0};
                // The zero timeout makes this take the pending signal without waiting. It has to
                // happen before the old mask returns, since unblocking would deliver the signal.
                sigtimedwait(&pipeSet, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    }

private:
    sigset_t pipeSet;
    sigset_t oldMask;
    bool wasPending = false;
};

int exDataIndex()
{
    // The slot is reserved once per process, on first use, and shared by all connections; a local
    // static is initialized safely even when threads race to it.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

bool isIpAddress(const std::string& host)
{
    // Sixteen bytes hold an IPv6 address, the larger of the two results; only the success of the
    // parse matters.
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

int connectTcp(const std::string& host, int port, std::string* error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
    if (rc != 0) {
        if (error)
            *error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    std::string lastError = "no address";
    // Addresses are tried in the resolver's order until one connects. If an IPv6 address is
    // refused and the IPv4 one after it answers, the IPv4 socket is returned; if none answers, the
    // error names the last failure.
    for (addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            lastError = std::strerror(errno);
            continue;
        }
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0)
            break;
        lastError = std::strerror(errno);
        ::close(fd);
        // Marks the closed descriptor as gone, so that running out of addresses returns -1 and not
        // a stale number.
        fd = -1;
    }
    freeaddrinfo(result);
    if (fd < 0 && error)
        *error = "cannot connect to " + host + ":" + service + ": " + lastError;
    return fd;
}

OpenSsl::X509Ptr parseCertificate(const QByteArray& bytes)
{
    OpenSsl::X509Ptr certificate = OpenSsl::certificateFromDer(bytes.constData(), size_t(bytes.size()));
    if (certificate)
        return certificate;
    // PEM is tried only when the bytes are not DER, and of several certificates in it just the
    // first is used.
    std::vector<OpenSsl::X509Ptr> pem = OpenSsl::certificatesFromPem(bytes.constData(), size_t(bytes.size()));
    return pem.empty() ? nullptr : std::move(pem.front());
}

using OpenSsl::takeErrors;

}  // namespace

TlsClient::TlsClient() = default;

TlsClient::~TlsClient()
{
    release();
}

void TlsClient::addTrustAnchor(const QByteArray& certificate)
{
    if (OpenSsl::X509Ptr parsed = parseCertificate(certificate))
        anchors.push_back(std::move(parsed));
}

void TlsClient::setClientCertificate(X509* certificate, EVP_PKEY* key)
{
    clientCertificate = OpenSsl::share(certificate);
    clientKey = OpenSsl::share(key);
}

void TlsClient::setClientCertificateChooser(ClientCertificateChooser newChooser)
{
    chooser = std::move(newChooser);
}

// OpenSSL calls this in the middle of SSL_connect, and being static it finds its object through
// the pointer connect stored on the SSL. Returning 0 lets the handshake go on without a
// certificate; 1 hands both references to OpenSSL.
int TlsClient::clientCertificateCallback(SSL* ssl, X509** certificate, EVP_PKEY** key)
{
    auto* self = static_cast<TlsClient*>(SSL_get_ex_data(ssl, exDataIndex()));
    if (self == nullptr || !self->chooser)
        return 0;
    std::vector<QByteArray> issuers;
    const STACK_OF(X509_NAME)* names = SSL_get_client_CA_list(ssl);
    for (int i = 0; names && i < sk_X509_NAME_num(names); ++i) {
        const std::vector<unsigned char> der = OpenSsl::toDer(sk_X509_NAME_value(names, i), i2d_X509_NAME);
        if (!der.empty())
            issuers.emplace_back(reinterpret_cast<const char*>(der.data()), int(der.size()));
    }
    X509* chosen = nullptr;
    EVP_PKEY* chosenKey = nullptr;
    const bool picked = self->chooser(issuers, &chosen, &chosenKey);
    // Owned before the result is looked at, so a chooser that returns false or fills in only one
    // of the two leaks nothing.
    OpenSsl::X509Ptr chosenCertificate(chosen);
    OpenSsl::EvpPkeyPtr chosenPrivateKey(chosenKey);
    if (!picked || !chosenCertificate || !chosenPrivateKey)
        return 0;
    *certificate = chosenCertificate.release();
    *key = chosenPrivateKey.release();
    return 1;
}

bool TlsClient::connect(const std::string& host, int port, std::string* error)
{
    // Drops any earlier connection first, so its socket and context are not overwritten.
    release();
    auto fail = [&](const std::string& text) {
        if (error)
            *error = text;
        release();
        return false;
    };
    if (host.empty())
        return fail("no host name to check the server certificate against");

    context.reset(SSL_CTX_new(TLS_client_method()));
    if (!context)
        return fail("cannot create the TLS context: " + takeErrors());
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    X509_STORE* store = SSL_CTX_get_cert_store(context.get());
    // The store takes its own reference to each certificate, so the anchors stay available for the
    // next connect.
    for (const OpenSsl::X509Ptr& anchor : anchors)
        X509_STORE_add_cert(store, anchor.get());
    OpenSsl::clearErrors();
    SSL_CTX_set_client_cert_cb(context.get(), &TlsClient::clientCertificateCallback);

    ssl.reset(SSL_new(context.get()));
    if (!ssl)
        return fail("cannot create the TLS connection: " + takeErrors());
    // Must be set before the handshake, where the certificate callback reads it.
    SSL_set_ex_data(ssl.get(), exDataIndex(), this);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    if (isIpAddress(host)) {
        // An address is matched against the IP entries of the certificate. No server name is sent
        // in this branch, because that extension carries DNS names only.
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
            return fail("bad IP address " + host);
    } else {
        // A wildcard has to stand for a whole label: *.example.com can match, w*.example.com
        // cannot.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set1_host(ssl.get(), host.c_str()) != 1 || SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1)
            return fail("bad host name " + host);
    }
    if (clientCertificate && clientKey) {
        // The certificate goes in first, so that loading the key also checks that the two belong
        // together.
        if (SSL_use_certificate(ssl.get(), clientCertificate.get()) != 1 ||
            SSL_use_PrivateKey(ssl.get(), clientKey.get()) != 1)
            return fail("the client certificate cannot be used: " + takeErrors());
    }

    std::string connectError;
    socketFd = connectTcp(host, port, &connectError);
    if (socketFd < 0)
        return fail(connectError);
    SSL_set_fd(ssl.get(), socketFd);
    OpenSsl::clearErrors();
    int connected;
    {
        SigpipeGuard guard;
        connected = SSL_connect(ssl.get());
    }
    if (connected != 1) {
        std::string text = "TLS handshake with " + host + " failed";
        // The verification result is kept apart from the error queue and says more precisely why a
        // certificate was refused, so it comes first in the text.
        const long verify = SSL_get_verify_result(ssl.get());
        if (verify != X509_V_OK)
            text += std::string(": server certificate: ") + X509_verify_cert_error_string(verify);
        const std::string queue = takeErrors();
        if (!queue.empty())
            text += ": " + queue;
        return fail(text);
    }
    // SSL_connect already refused a bad chain; this guards against a callback that let one pass.
    if (SSL_get_verify_result(ssl.get()) != X509_V_OK || SSL_get0_peer_certificate(ssl.get()) == nullptr)
        return fail("the server certificate was not verified");
    return true;
}

bool TlsClient::writeAll(const char* data, size_t size, std::string* error)
{
    if (!ssl) {
        if (error)
            *error = "not connected";
        return false;
    }
    // Advances by what each call accepted: if 4 of 10 bytes went out, the next round offers the
    // remaining 6. After a failure, earlier rounds may already have reached the server.
    while (size > 0) {
        size_t written = 0;
        OpenSsl::clearErrors();
        SigpipeGuard guard;
        if (SSL_write_ex(ssl.get(), data, size, &written) != 1) {
            if (error)
                *error = "TLS write failed: " + takeErrors();
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

long TlsClient::read(char* data, size_t size, std::string* error)
{
    if (!ssl) {
        if (error)
            *error = "not connected";
        return -1;
    }
    size_t count = 0;
    OpenSsl::clearErrors();
    if (SSL_read_ex(ssl.get(), data, size, &count) == 1)
        return long(count);
    // SSL_read_ex returns 0 on failure, and that is the value SSL_get_error needs to classify it.
    const int reason = SSL_get_error(ssl.get(), 0);
    if (reason == SSL_ERROR_ZERO_RETURN)
        return 0;
    // A peer that just closes the socket (no close notification) also ends the stream.
    if (reason == SSL_ERROR_SYSCALL && errno == 0)
        return 0;
    // Peeking leaves the error in the queue, so when it is a different one takeErrors can still
    // report it below.
    if (reason == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        OpenSsl::clearErrors();
        return 0;
    }
    if (error)
        *error = "TLS read failed: " + takeErrors();
    return -1;
}

void TlsClient::close()
{
    release();
}

std::string TlsClient::protocol() const
{
    return ssl ? SSL_get_version(ssl.get()) : std::string();
}

void TlsClient::release()
{
    // The close notification makes sense only after a completed handshake, and it needs the socket
    // still open.
    if (ssl && SSL_is_init_finished(ssl.get())) {
        SigpipeGuard guard;
        SSL_shutdown(ssl.get());
    }
    ssl.reset();
    // SSL_set_fd leaves the descriptor with the caller, so freeing the SSL does not close it.
    // Resetting it to -1 makes a second release harmless.
    if (socketFd >= 0) {
        ::close(socketFd);
        socketFd = -1;
    }
    context.reset();
    OpenSsl::clearErrors();
}

}  // namespace Tls
}  // namespace Platform
