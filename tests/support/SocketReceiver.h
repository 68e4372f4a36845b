#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QString>
#include <cstring>

#include "TestEnv.h"

// A socket of the test's that a call of a confined program would reach: a loopback UDP port, or
// a listening socket file in the test's folder `folder`. target names it (the port, or the file's
// path); empty when it could not be made. reached() looks once the program has ended: loopback
// delivers a datagram or a connection as the call returns.
class SocketReceiver {
public:
    enum Kind { Datagrams, Connections };

    SocketReceiver(Kind kind, const QString& folder)
        : descriptor(::socket(kind == Datagrams ? AF_INET : AF_UNIX,
                              (kind == Datagrams ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0))
    {
        if (kind == Datagrams) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0)
                target = QString::number(ntohs(address.sin_port));
        } else {
            target = TestEnv::makeDir(folder) + "/listening";
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, target.toLocal8Bit().constData(), sizeof address.sun_path - 1);
            if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(descriptor, 4) != 0)
                target.clear();
        }
        ::fcntl(descriptor, F_SETFL, O_NONBLOCK);
    }
    ~SocketReceiver() { ::close(descriptor); }
    SocketReceiver(const SocketReceiver&) = delete;
    SocketReceiver& operator=(const SocketReceiver&) = delete;

    // Whether a datagram or a connection came.
    bool reached()
    {
        const int accepted = ::accept(descriptor, nullptr, nullptr);
        if (accepted >= 0) {
            ::close(accepted);
            return true;
        }
        char byte = 0;
        return ::recv(descriptor, &byte, 1, 0) == 1;
    }

    const int descriptor;
    QString target;
};
