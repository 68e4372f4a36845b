/*
 * Runs one background thread that connects to a listener on the loopback address, hands the chunks
 * it reads to a callback and connects again when the link ends. start() launches run(), which
 * alternates between connect_to_client() and the read loop, while send_to_client() writes to the
 * same socket from its caller's thread. The socket is shared through a pointer that each user
 * copies for the length of one use. stop() lowers the running flag, shuts the socket down to wake
 * a blocked read and joins the thread.
 */
#include "relay/ClientCommunicator.h"

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/peeruid/LoopbackPeer.h"
#include "relay/RelayLog.h"

namespace {

// Spaces out the connection tries, to about two a second, and also delays the first try and the
// end of the thread.
constexpr auto kPause = std::chrono::milliseconds(500);

// Keeps both the connecting and the reading loop going; after a read error it also tells a
// requested stop from a lost connection.
std::atomic<bool> running{false};
// Lets only one link thread exist; lowered after the join, so that a later start() works again.
std::atomic<bool> started{false};
// Makes start() and stop() exclude each other, so linkThread is not assigned while it is being
// joined.
std::mutex stateMutex;
std::thread linkThread;
// Guards the pointer only, not the traffic on the socket: a blocked read must not hold up a sender
// or stop().
std::mutex socketMutex;
std::shared_ptr<boost::asio::ip::tcp::socket> socket_to_client_;

// Only blocking socket calls are made on this context, so no thread has to run it.
boost::asio::io_context& ioContext()
{
    static boost::asio::io_context context;
    return context;
}

}  // namespace

// The whole text must be a number from 1 to 65535: "15000" is taken, while "15000x", "0" and
// "70000" fall back to DefaultPort.
std::uint16_t ClientCommunicator::port()
{
    const char* value = std::getenv("ZENTREL_RELAY_PORT");
    if (value && *value) {
        char* end = nullptr;
        const long number = std::strtol(value, &end, 10);
        if (end && *end == '\0' && number > 0 && number <= 65535)
            return static_cast<std::uint16_t>(number);
    }
    return DefaultPort;
}

std::shared_ptr<ClientCommunicator::Socket> ClientCommunicator::socket()
{
    std::lock_guard<std::mutex> guard(socketMutex);
    return socket_to_client_;
}

// Replacing the pointer drops only this reference; a caller that already holds a copy keeps the
// old socket open until it is done.
void ClientCommunicator::setSocket(std::shared_ptr<Socket> socket)
{
    std::lock_guard<std::mutex> guard(socketMutex);
    socket_to_client_ = std::move(socket);
}

// A second call while the thread exists does nothing, and its callbacks are discarded. Both
// callbacks run on the link thread. The running flag must be up before the thread is created,
// since its loops test it.
void ClientCommunicator::start(DisconnectCallback onDisconnect, DataCallback onData)
{
    std::lock_guard<std::mutex> guard(stateMutex);
    if (started.exchange(true))
        return;
    RelayLog::write(RelayLog::Information, "Trying to start communication with Zentrel client.");
    running = true;
    linkThread = std::thread(&ClientCommunicator::run, std::move(onDisconnect), std::move(onData));
}

// Must not be called from one of the callbacks: they run on the thread that is joined here.
void ClientCommunicator::stop()
{
    std::lock_guard<std::mutex> guard(stateMutex);
    // Lowered before the shutdown, so that the read it interrupts finds the flag down and does not
    // report a lost connection.
    running = false;
    if (const std::shared_ptr<Socket> current = socket()) {
        // Ends a read blocked on it; the descriptor goes with the last user.
        boost::system::error_code ignored;
        current->shutdown(Socket::shutdown_both, ignored);
    } else {
        RelayLog::write(RelayLog::Critical, "socket_to_client_ is null when stopping ClientCommunicator");
    }
    if (linkThread.joinable()) {
        linkThread.join();
        started = false;
    }
}

void ClientCommunicator::send_to_client(const std::vector<std::uint8_t>& bytes)
{
    const std::shared_ptr<Socket> current = socket();
    if (!current) {
        // The bytes are the session's data: their count is logged, never their text.
        RelayLog::write(RelayLog::Warning, "Socket to Zentrel client does not exist. Dropping message of size %zu.",
                        bytes.size());
        return;
    }
    // Blocks until the bytes are written or an error occurs. A failure is only logged here;
    // reconnecting is left to the link thread, whose read ends when the connection is lost.
    boost::system::error_code error;
    boost::asio::write(*current, boost::asio::buffer(bytes), error);
    if (error)
        RelayLog::write(RelayLog::Critical, "Send to Zentrel client failed: %s", error.message().c_str());
}

// Each turn of the loop covers one connection. The catch also takes in exceptions thrown by
// onData, so a failing callback costs the connection but not the thread.
void ClientCommunicator::run(DisconnectCallback onDisconnect, DataCallback onData)
{
    std::this_thread::sleep_for(kPause);
    while (running) {
        try {
            connect_to_client();
            const boost::system::error_code error = read_from_socket_and_pass_to_server(onData);
            // An empty error code means the read loop ended without a loss, as on a stop, so the
            // server side is not told anything.
            if (error) {
                if (error == boost::asio::error::eof)
                    RelayLog::write(RelayLog::Information, "Connection closed cleanly by Zentrel client.");
                else if (error == boost::asio::error::connection_aborted ||
                         error == boost::asio::error::connection_reset)
                    RelayLog::write(RelayLog::Warning, "Could not read Zentrel client socket: %s",
                                    error.message().c_str());
                else
                    RelayLog::write(RelayLog::Critical, "Could not read Zentrel client socket: %s",
                                    error.message().c_str());
                onDisconnect();
            }
            setSocket(nullptr);
        } catch (...) {
            RelayLog::write(RelayLog::Critical, "ClientCommunicator: Unknown exception was thrown!");
            setSocket(nullptr);
            onDisconnect();
        }
    }
    std::this_thread::sleep_for(kPause);
    RelayLog::write(RelayLog::Information, "Communication with Zentrel client has stopped!");
}

// Returns either with a checked socket stored through setSocket() or because running went down, so
// the caller can't assume a connection.
void ClientCommunicator::connect_to_client()
{
    const std::uint16_t relayPort = port();
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), relayPort);
    unsigned long tries = 0;
    unsigned long period = 1;
    while (running) {
        ++tries;
        // The period doubles with each line, so tries 1, 2, 4, 8, 16 and so on are logged and a
        // long wait does not fill the log.
        if (tries % period == 0) {
            RelayLog::write(RelayLog::Debug,
                            "Trying to connect to Zentrel client socket on port %u. (Connecting tries counter %lu.)",
                            unsigned(relayPort), tries);
            period *= 2;
        }
        auto candidate = std::make_shared<Socket>(ioContext());
        boost::system::error_code error;
        candidate->connect(endpoint, error);
        if (!error) {
            // Every user of the machine shares 127.0.0.1: only this user's program gets the data.
            const auto owner = Platform::PeerUid::loopbackPeerUid(candidate->native_handle());
            // An owner that can't be determined counts as a foreign one: the socket is dropped in
            // both cases and the search goes on.
            if (owner && *owner == Platform::PeerUid::ownUid()) {
                setSocket(candidate);
                RelayLog::write(RelayLog::Information,
                                "Socket to Zentrel client with remote address %s/%u is connected.",
                                endpoint.address().to_string().c_str(), unsigned(relayPort));
                return;
            }
            if (owner)
                RelayLog::write(RelayLog::Critical,
                                "Refusing the listener on port %u: it belongs to uid %u, not this user.",
                                unsigned(relayPort), unsigned(*owner));
            else
                RelayLog::write(RelayLog::Critical, "Refusing the listener on port %u: its owner is not known.",
                                unsigned(relayPort));
        } else if (error != boost::asio::error::connection_refused) {
            // A refused connection just means that nobody is listening yet, so it is retried
            // without a line here.
            RelayLog::write(RelayLog::Critical, "Could not connect to Zentrel client socket: %s",
                            error.message().c_str());
        }
        // Closes the rejected or failed socket before the pause instead of holding it open through
        // it.
        candidate.reset();
        std::this_thread::sleep_for(kPause);
    }
}

boost::system::error_code ClientCommunicator::read_from_socket_and_pass_to_server(const DataCallback& onData)
{
    std::vector<std::uint8_t> buffer(ChunkSize);
    while (running) {
        const std::shared_ptr<Socket> current = socket();
        if (!current) {
            RelayLog::write(RelayLog::Critical, "read_from_socket_and_pass_to_server: no socket.");
            return {};
        }
        boost::system::error_code error;
        const std::size_t got = current->read_some(boost::asio::buffer(buffer), error);
        if (error) {
            // Stopping ends the read: no loss to report then.
            if (!running)
                return {};
            RelayLog::write(RelayLog::Critical, "Error in read_from_socket_and_pass_to_server: %s",
                            error.message().c_str());
            return error;
        }
        // The callback must see only the bytes received, say 40 of 128. The buffer is grown back
        // afterwards because its size is the limit of the next read. Nothing more is read until
        // onData returns, so a slow receiver holds back the program at the other end.
        buffer.resize(got);
        onData(buffer);
        buffer.resize(ChunkSize);
    }
    return {};
}
