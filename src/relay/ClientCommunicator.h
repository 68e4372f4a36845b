#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The relay's link to the client-side zentrel: one thread that connects to 127.0.0.1 on the
// relay port (14976; the test-only variable ZENTREL_RELAY_PORT names another), reads what the
// program sends in chunks of at most 128 bytes and hands each to the driver, reports the loss
// of the connection and connects again for as long as the driver runs. Only a listener of this
// user is taken: a port that another account listens on is left after one log line.
class ClientCommunicator {
public:
    using DataCallback = std::function<void(const std::vector<std::uint8_t>& chunk)>;
    using DisconnectCallback = std::function<void()>;

    static constexpr std::uint16_t DefaultPort = 14976;
    static constexpr std::size_t ChunkSize = 128;

    static void start(DisconnectCallback onDisconnect, DataCallback onData);
    static void stop();
    // Writes all bytes to the program (blocking); without a connection they are dropped.
    static void send_to_client(const std::vector<std::uint8_t>& bytes);
    static std::uint16_t port();

private:
    using Socket = boost::asio::ip::tcp::socket;

    static void run(DisconnectCallback onDisconnect, DataCallback onData);
    static void connect_to_client();
    static boost::system::error_code read_from_socket_and_pass_to_server(const DataCallback& onData);
    // The connected socket, shared for the duration of one use; null while not connected.
    static std::shared_ptr<Socket> socket();
    static void setSocket(std::shared_ptr<Socket> socket);
};
