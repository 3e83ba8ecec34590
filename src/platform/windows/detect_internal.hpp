// Internal operations of the Windows detector, visible to its tests.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <optional>
#include <string>

#include "platform/common/network_recheck.hpp"

namespace hw::win {

inline constexpr wchar_t kDetectClassName[] = L"HearthwickDetect";
inline constexpr wchar_t kDetectWindowTitle[] = L"Hearthwick";

void detect_thread_main();
LRESULT CALLBACK detect_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void on_foreground_changed(HWND window);
std::optional<std::string> process_image_path(DWORD pid);
std::optional<std::string> file_description(const std::string& path);
detect::NetworkState probe_network();
VOID NETIOAPI_API_ on_ip_interface_change(PVOID context, PMIB_IPINTERFACE_ROW row,
                                          MIB_NOTIFICATION_TYPE notification_type);

}  // namespace hw::win
