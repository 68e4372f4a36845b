#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A TCP echo on 127.0.0.1 for the channel benchmarks: the client-side program's place.
// Echoes every connection's bytes back, each connection on a thread of its own. Going away, it
// ends every connection and waits for their threads, which use its I/O context to the last.
class TcpEchoServer {
public:
    TcpEchoServer() : acceptor(context, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0))
    {
        worker = std::thread([this] {
            for (;;) {
                auto socket = std::make_shared<boost::asio::ip::tcp::socket>(context);
                boost::system::error_code error;
                acceptor.accept(*socket, error);
                if (error || stopping)
                    return;
                ++connections;
                socket->set_option(boost::asio::ip::tcp::no_delay(true), error);
                std::lock_guard<std::mutex> guard(echoesMutex);
                echoes.push_back(
                    {socket, std::thread([socket] {
                         std::vector<char> buffer(64 * 1024);
                         boost::system::error_code e;
                         for (;;) {
                             const std::size_t n = socket->read_some(boost::asio::buffer(buffer), e);
                             if (e || boost::asio::write(*socket, boost::asio::buffer(buffer.data(), n), e) != n || e)
                                 return;
                         }
                     })});
            }
        });
    }
    ~TcpEchoServer()
    {
        // A blocking accept is not woken by closing the acceptor on another thread: one more
        // connection ends it.
        stopping = true;
        boost::system::error_code ignored;
        boost::asio::ip::tcp::socket poke(context);
        poke.connect(acceptor.local_endpoint(), ignored);
        worker.join();
        acceptor.close(ignored);
        std::lock_guard<std::mutex> guard(echoesMutex);
        for (Echo& echo : echoes) {
            echo.socket->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
            echo.thread.join();
        }
    }
    unsigned short port() const { return acceptor.local_endpoint().port(); }

    std::atomic<int> connections{0};
    std::atomic<bool> stopping{false};

private:
    struct Echo {
        std::shared_ptr<boost::asio::ip::tcp::socket> socket;
        std::thread thread;
    };

    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor;
    std::thread worker;
    std::mutex echoesMutex;
    std::vector<Echo> echoes;
};
