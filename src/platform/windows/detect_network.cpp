// Network probe and interface notifications on Win32.
#include "platform/windows/detect_cells.hpp"
#include "platform/windows/detect_internal.hpp"

namespace hw::win {
namespace {

// Well-known public resolvers; only asked which interface would reach them.
std::optional<DWORD> best_interface_v4() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(0x01010101);  // 1.1.1.1
    DWORD index = 0;
    if (GetBestInterfaceEx(reinterpret_cast<sockaddr*>(&address), &index) != NO_ERROR) return std::nullopt;
    return index;
}

std::optional<DWORD> best_interface_v6() {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = 0;
    // 2606:4700:4700::1111
    const unsigned char bytes[16] = {0x26, 0x06, 0x47, 0x00, 0x47, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x11};
    for (int i = 0; i < 16; ++i) address.sin6_addr.s6_addr[i] = bytes[i];
    DWORD index = 0;
    if (GetBestInterfaceEx(reinterpret_cast<sockaddr*>(&address), &index) != NO_ERROR) return std::nullopt;
    return index;
}

}  // namespace

detect::NetworkState probe_network() {
    if (auto index = best_interface_v4()) return {true, *index};
    if (auto index = best_interface_v6()) return {true, *index};
    return {false, 0};
}

VOID NETIOAPI_API_ on_ip_interface_change(PVOID, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE notification_type) {
    cells().network.on_notification(notification_type == MibParameterNotification);
}

}  // namespace hw::win
