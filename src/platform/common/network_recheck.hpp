// Network changes: a burst of interface notifications is folded into one
// re-check some time later, which reports a change only when connectivity
// came or went or another interface now carries the traffic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace hw::detect {

struct NetworkState {
    std::optional<bool> online;  // none until the first probe
    std::uint32_t interface_index = 0;
    bool operator==(const NetworkState&) const = default;
};

bool network_changed(const NetworkState& before, const NetworkState& after);

constexpr std::chrono::seconds kNetworkRecheckDelay{2};

// Runs the job on a new detached thread; the error text when none can be started.
std::expected<void, std::string> start_detached_thread(std::function<void()> job);

class NetworkRecheck {
public:
    struct Hooks {
        std::function<NetworkState()> probe;
        std::function<void()> wait;  // the pause before a re-check
        std::function<std::expected<void, std::string>(std::function<void()>)> start_thread;
        std::function<void()> on_changed;
        std::function<void(std::string_view)> log;  // one diagnostic line
    };

    explicit NetworkRecheck(Hooks hooks);

    // The probe at start-up: stored, never reported.
    void store_initial(const NetworkState& state);
    // An interface notification; parameter-only changes are ignored.
    void on_notification(bool parameter_change);
    // Body of the re-check thread.
    void recheck();

    NetworkState state() const;
    bool pending() const { return pending_.load(); }

private:
    Hooks hooks_;
    std::atomic<bool> pending_{false};
    mutable std::mutex mutex_;
    NetworkState state_;
};

}  // namespace hw::detect
