#include "platform/linux/network_probe.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace hw::linux_desktop {
namespace {

bool same_address(const sockaddr* a, const sockaddr_storage& b) {
    if (a == nullptr || a->sa_family != b.ss_family) return false;
    if (a->sa_family == AF_INET) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in*>(a)->sin_addr,
                           &reinterpret_cast<const sockaddr_in*>(&b)->sin_addr, sizeof(in_addr)) == 0;
    }
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&b)->sin6_addr, sizeof(in6_addr)) == 0;
}

// The interface index whose address the kernel would send from, if any.
std::optional<std::uint32_t> route_interface(int family, const char* address) {
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_storage target{};
    socklen_t target_size = 0;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&target);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(53);
        ::inet_pton(AF_INET, address, &v4->sin_addr);
        target_size = sizeof(sockaddr_in);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&target);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(53);
        ::inet_pton(AF_INET6, address, &v6->sin6_addr);
        target_size = sizeof(sockaddr_in6);
    }
    sockaddr_storage local{};
    socklen_t local_size = sizeof(local);
    const bool routed = ::connect(fd, reinterpret_cast<sockaddr*>(&target), target_size) == 0 &&
                        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) == 0;
    ::close(fd);
    if (!routed) return std::nullopt;

    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return 0u;
    std::uint32_t index = 0;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (same_address(it->ifa_addr, local)) {
            index = ::if_nametoindex(it->ifa_name);
            break;
        }
    }
    ::freeifaddrs(list);
    return index;
}

}  // namespace

detect::NetworkState probe_network() {
    // Well-known, always-routable resolver addresses; only the route is looked up.
    if (auto index = route_interface(AF_INET, "1.1.1.1")) return {true, *index};
    if (auto index = route_interface(AF_INET6, "2606:4700:4700::1111")) return {true, *index};
    return {false, 0};
}

}  // namespace hw::linux_desktop
