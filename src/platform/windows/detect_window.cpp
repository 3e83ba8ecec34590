// The detection thread: hidden window, registrations and message loop.
#include "platform/windows/detect_internal.hpp"

#include <wtsapi32.h>

#include <string>

#include "platform/windows/detect_cells.hpp"
#include "platform/windows/win_text.hpp"

namespace hw::win {
namespace {

// {6FE69556-704A-47A0-8F24-C28D936FDA47}
constexpr GUID kConsoleDisplayState = {0x6FE69556, 0x704A, 0x47A0, {0x8F, 0x24, 0xC2, 0x8D, 0x93, 0x6F, 0xDA, 0x47}};

void CALLBACK win_event_proc(HWINEVENTHOOK, DWORD, HWND window, LONG object_id, LONG, DWORD, DWORD) {
    if (object_id == OBJID_WINDOW) on_foreground_changed(window);
}

// The display state of a power-setting broadcast, when it is a valid one.
std::optional<std::uint8_t> display_state(LPARAM lparam) {
    if (lparam == 0) return std::nullopt;  // never read through a null setting
    const auto* setting = reinterpret_cast<const POWERBROADCAST_SETTING*>(lparam);
    if (!IsEqualGUID(setting->PowerSetting, kConsoleDisplayState) || setting->DataLength == 0) {
        return std::nullopt;
    }
    return setting->Data[0];
}

void on_power_broadcast(WPARAM wparam, LPARAM lparam) {
    const std::optional<std::uint8_t> state =
        wparam == PBT_POWERSETTINGCHANGE ? display_state(lparam) : std::nullopt;
    const auto event = cells().sleep.on_signal(detect::power_signal(wparam, state));
    if (event == detect::SleepEvent::Sleep) emit_activity_event({ActivityEvent::Sleep{}});
    if (event == detect::SleepEvent::Wake) emit_activity_event({ActivityEvent::Wake{}});
}

void set_thread_name() {
    // Looked up at run time: older systems and the mingw headers lack it.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        auto set = reinterpret_cast<SetDescription>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
        if (set) set(GetCurrentThread(), L"hearthwick-detect");
    }
}

HWND create_detect_window(HINSTANCE module) {
    WNDCLASSW window_class{};
    window_class.style = 0;
    window_class.lpfnWndProc = detect_window_proc;
    window_class.hInstance = module;
    window_class.lpszClassName = kDetectClassName;
    if (RegisterClassW(&window_class) == 0) {
        detect_log("[detect] RegisterClassW failed: " + last_error_text());
    }
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kDetectClassName, kDetectWindowTitle, WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, module, nullptr);
    if (window == nullptr) {
        detect_log("[detect] could not create the detection window: " + last_error_text());
    }
    return window;
}

void register_notifications(HWND window) {
    if (!WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION)) {
        detect_log("[detect] lock notifications unavailable: " + last_error_text());
    }
    if (RegisterPowerSettingNotification(window, &kConsoleDisplayState, DEVICE_NOTIFY_WINDOW_HANDLE) == nullptr) {
        detect_log(
            "[detect] display-state notifications unavailable (Modern Standby sleep may be missed): " +
            last_error_text());
    }
    if (SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, win_event_proc, 0, 0,
                        WINEVENT_OUTOFCONTEXT) == nullptr) {
        detect_log("[detect] SetWinEventHook failed: " + last_error_text());
    }
    cells().network.store_initial(probe_network());
    HANDLE notification = nullptr;
    const NETIO_STATUS status = NotifyIpInterfaceChange(AF_UNSPEC, on_ip_interface_change, nullptr, FALSE,
                                                        &notification);
    if (status != NO_ERROR) {
        detect_log("[detect] network notifications unavailable: WIN32_ERROR(" + std::to_string(status) + ")");
    }
}

void run_detection_loop() {
    HINSTANCE module = GetModuleHandleW(nullptr);
    if (module == nullptr) {
        detect_log("[detect] GetModuleHandle failed: " + last_error_text());
        return;
    }
    HWND window = create_detect_window(module);
    if (window == nullptr) return;
    register_notifications(window);
    on_foreground_changed(GetForegroundWindow());

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace

void detect_thread_main() {
    set_thread_name();
    run_detection_loop();
}

LRESULT CALLBACK detect_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            if (wparam != 0) {
                if (const auto* hook = cells().session_end_hook.get()) (*hook)();
            }
            return 0;
        case WM_WTSSESSION_CHANGE:
            if (wparam == WTS_SESSION_LOCK) emit_activity_event({ActivityEvent::Locked{}});
            if (wparam == WTS_SESSION_UNLOCK) emit_activity_event({ActivityEvent::Unlocked{}});
            return 0;
        case WM_POWERBROADCAST:
            on_power_broadcast(wparam, lparam);
            return TRUE;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace hw::win
