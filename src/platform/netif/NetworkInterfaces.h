#pragma once

#include <string>
#include <vector>

// The machine's network interfaces as the kernel lists them (getifaddrs), for the one thing
// the program needs of them: the hardware address of its first wired Ethernet adapter.
namespace Platform {
namespace NetIf {

struct NetworkInterface {
    std::string name;
    unsigned hardwareType = 0;  // ARPHRD_* of the link (1: Ethernet)
    bool wireless = false;      // answers the wireless-extensions query
    bool hasIPv4 = false;       // holds at least one IPv4 address
    std::vector<unsigned char> hardwareAddress;
};

// Every interface that has a link-layer entry, in the order the kernel lists them.
std::vector<NetworkInterface> networkInterfaces();

// The hardware addresses of the wired Ethernet interfaces (ARPHRD_ETHER, not wireless) that
// hold an IPv4 address, in that order.
std::vector<std::vector<unsigned char>> ethernetAddresses();

}  // namespace NetIf
}  // namespace Platform
