#pragma once

class HttpRequest;
class HttpRequestHandler;
namespace Platform {
class StreamSocket;
}

// What a connection goes through the same way whether it waits in the listener or is served by a
// connection handler: the decision on a request's head, the server's own refusals, and the end
// of a connection after an answer that closes it.
class HttpConnectionSteps {
public:
    // After an answer that ends the connection the client may still be sending the request it
    // answers; what it sends is taken and dropped for this long at most, and this much.
    static constexpr int lingerTimeMs = 2000;
    static constexpr long long lingerDropLimit = 64LL * 1024 * 1024;

    // Decides on a complete head: a header value with a control byte is answered 400, then the
    // request handler accepts or refuses it (writing its refusal). An accepted head that expects
    // "100 Continue" is told to go on. False when the head was answered: the caller ends the
    // connection with closeAfterAnswer(). who names the caller in the log.
    static bool acceptHead(HttpRequest& request, Platform::StreamSocket* socket, HttpRequestHandler* requestHandler,
                           int writeTimeoutMs, const void* who);
    // The server's own answer for status (400, 408, 413, 501 or 503), which closes the
    // connection; any other status gets the 413 answer.
    static const char* refusalText(int status);
    static void writeRefusal(Platform::StreamSocket* socket, int status);
    // Ends the connection once the answer is out, dropping what the client still sends for a
    // while (at most silenceMs, lingerTimeMs).
    static void closeAfterAnswer(Platform::StreamSocket* socket, int silenceMs);
    // How long a closing connection may still take: the client must take the answer within
    // silenceMs; once it is out, only the linger time is left.
    static int closingTimeMs(const Platform::StreamSocket* socket, int silenceMs);
};
