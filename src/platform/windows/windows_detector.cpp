#include "platform/windows/windows_detector.hpp"

#include <system_error>
#include <thread>

#include "platform/common/detect_rules.hpp"
#include "platform/windows/detect_cells.hpp"
#include "platform/windows/detect_internal.hpp"

#include <shellapi.h>

namespace hw {

void WindowsDetector::start(ActivitySender sender) {
    if (!win::cells().activity_sender.set(std::move(sender))) return;
    try {
        std::thread(win::detect_thread_main).detach();
    } catch (const std::system_error& error) {
        win::detect_log(std::string("[detect] could not start the detection thread: ") + error.what());
    }
}

std::uint64_t WindowsDetector::idle_seconds() {
    LASTINPUTINFO info{};
    info.cbSize = sizeof info;
    if (!GetLastInputInfo(&info)) return 0;
    return detect::idle_seconds_from_ticks(GetTickCount(), info.dwTime);
}

bool WindowsDetector::is_busy(std::uint32_t) {
    QUERY_USER_NOTIFICATION_STATE state{};
    if (FAILED(SHQueryUserNotificationState(&state))) return detect::is_busy_notification_state(std::nullopt);
    return detect::is_busy_notification_state(static_cast<int>(state));
}

void set_session_end_hook(std::function<void()> hook) { (void)win::cells().session_end_hook.set(std::move(hook)); }

}  // namespace hw
