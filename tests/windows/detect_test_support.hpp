// Helpers of the detector tests: waiting for activity events and for windows.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <thread>
#include <vector>

#include "async/channel.hpp"
#include "core/detector.hpp"

namespace hw::test {

// Generous: Wine on a loaded machine can be slow to start a process.
inline constexpr std::chrono::seconds kPatience{30};

class EventWaiter {
public:
    explicit EventWaiter(Receiver<ActivityEvent> receiver) : receiver_(std::move(receiver)) {
        receiver_.set_waker([this] {
            std::lock_guard lock(mutex_);
            ++wakes_;
            changed_.notify_all();
        });
    }
    ~EventWaiter() { receiver_.close(); }

    // The next event that matches, skipping others; none after kPatience.
    std::optional<ActivityEvent> next(const std::function<bool(const ActivityEvent&)>& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            while (auto event = receiver_.try_receive()) {
                if (wanted(*event)) return event;
            }
            std::unique_lock lock(mutex_);
            const auto seen = wakes_;
            if (!changed_.wait_until(lock, deadline, [&] { return wakes_ != seen; })) {
                lock.unlock();
                while (auto event = receiver_.try_receive()) {
                    if (wanted(*event)) return event;
                }
                return std::nullopt;
            }
        }
    }

    // Everything queued now that matches.
    std::vector<ActivityEvent> drain(const std::function<bool(const ActivityEvent&)>& wanted) {
        std::vector<ActivityEvent> out;
        while (auto event = receiver_.try_receive()) {
            if (wanted(*event)) out.push_back(std::move(*event));
        }
        return out;
    }

private:
    Receiver<ActivityEvent> receiver_;
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned long wakes_ = 0;
};

inline bool is_foreground(const ActivityEvent& e) {
    return std::holds_alternative<ActivityEvent::Foreground>(e.value);
}
inline bool not_foreground(const ActivityEvent& e) { return !is_foreground(e); }

// The detection window of this process (parallel test processes have their own).
inline HWND own_detect_window() {
    struct Search {
        HWND found = nullptr;
    } search;
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            wchar_t name[64] = {};
            if (pid == GetCurrentProcessId() && GetClassNameW(window, name, 64) &&
                std::wstring(name) == L"HearthwickDetect") {
                reinterpret_cast<Search*>(context)->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Polls until the condition holds or kPatience passes.
inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace hw::test

namespace hw {
inline void PrintTo(const ActivityEvent& event, std::ostream* out) {
    std::visit(
        [out](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, ActivityEvent::Foreground>) {
                *out << "Foreground{" << v.exe << ", " << v.name << ", " << v.pid << "}";
            } else if constexpr (std::is_same_v<V, ActivityEvent::Locked>) {
                *out << "Locked";
            } else if constexpr (std::is_same_v<V, ActivityEvent::Unlocked>) {
                *out << "Unlocked";
            } else if constexpr (std::is_same_v<V, ActivityEvent::Sleep>) {
                *out << "Sleep";
            } else if constexpr (std::is_same_v<V, ActivityEvent::Wake>) {
                *out << "Wake";
            } else {
                *out << "NetworkChanged";
            }
        },
        event.value);
}
inline void PrintTo(const ActivityEvent::Foreground& f, std::ostream* out) { PrintTo(ActivityEvent{f}, out); }
}  // namespace hw
