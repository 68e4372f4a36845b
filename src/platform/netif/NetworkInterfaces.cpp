/*
 * Builds the interface list from two passes over one getifaddrs result and then asks the kernel
 * about each interface whether it is wireless. Link-layer entries create the records, and IPv4
 * entries only mark records that exist. The address query filters that list and keeps its order.
 */
#include "platform/netif/NetworkInterfaces.h"

#include <ifaddrs.h>
#include <linux/if_arp.h>
#include <linux/if_packet.h>
#include <linux/wireless.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace Platform {
namespace NetIf {

namespace {

// The socket carries no traffic; it only gives the ioctl a descriptor. If it cannot be opened, the
// interface counts as not wireless.
bool isWireless(const std::string& name)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct iwreq request;
    std::memset(&request, 0, sizeof request);
    // Copies one byte less than the field holds, so the zeroed last byte ends even a cut name.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    const bool wireless = ::ioctl(fd, SIOCGIWNAME, &request) == 0;
    ::close(fd);
    return wireless;
}

}  // namespace

std::vector<NetworkInterface> networkInterfaces()
{
    std::vector<NetworkInterface> out;
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    auto find = [&out](const char* name) {
        return std::find_if(out.begin(), out.end(), [name](const NetworkInterface& i) { return i.name == name; });
    };
    for (struct ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || !a->ifa_name || a->ifa_addr->sa_family != AF_PACKET)
            continue;
        const auto* link = reinterpret_cast<const struct sockaddr_ll*>(a->ifa_addr);
        NetworkInterface entry;
        entry.name = a->ifa_name;
        entry.hardwareType = link->sll_hatype;
        // The reported length is limited to the size of the address field; an Ethernet address has
        // 6 bytes and is taken whole.
        const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
        entry.hardwareAddress.assign(link->sll_addr, link->sll_addr + length);
        if (find(a->ifa_name) == out.end())
            out.push_back(std::move(entry));
    }
    // A separate pass, so the result does not depend on whether an interface's IPv4 entry comes
    // before its link entry.
    for (struct ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || !a->ifa_name || a->ifa_addr->sa_family != AF_INET)
            continue;
        auto it = find(a->ifa_name);
        if (it != out.end())
            it->hasIPv4 = true;
    }
    ::freeifaddrs(list);
    for (NetworkInterface& entry : out)
        entry.wireless = isWireless(entry.name);
    return out;
}

std::vector<std::vector<unsigned char>> ethernetAddresses()
{
    std::vector<std::vector<unsigned char>> out;
    for (const NetworkInterface& entry : networkInterfaces()) {
        if (entry.hardwareType == ARPHRD_ETHER && !entry.wireless && entry.hasIPv4)
            out.push_back(entry.hardwareAddress);
    }
    return out;
}

}  // namespace NetIf
}  // namespace Platform
