#include "platform/common/network_recheck.hpp"

#include <system_error>
#include <thread>

namespace hw::detect {

bool network_changed(const NetworkState& before, const NetworkState& after) {
    if (!before.online || !after.online) return false;
    if (*before.online != *after.online) return true;
    return *after.online && before.interface_index != after.interface_index;
}

std::expected<void, std::string> start_detached_thread(std::function<void()> job) {
    try {
        std::thread(std::move(job)).detach();
        return {};
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
}

NetworkRecheck::NetworkRecheck(Hooks hooks) : hooks_(std::move(hooks)) {}

void NetworkRecheck::store_initial(const NetworkState& state) {
    std::lock_guard lock(mutex_);
    state_ = state;
}

void NetworkRecheck::on_notification(bool parameter_change) {
    if (parameter_change) return;
    if (pending_.exchange(true)) return;  // a re-check is already waiting
    auto started = hooks_.start_thread([this] { recheck(); });
    if (!started) {
        // Without this reset no later notification would ever start a re-check.
        pending_.store(false);
        hooks_.log("[detect] could not start the network re-check: " + started.error());
    }
}

void NetworkRecheck::recheck() {
    hooks_.wait();
    pending_.store(false);
    const NetworkState now = hooks_.probe();
    NetworkState before;
    {
        std::lock_guard lock(mutex_);
        before = state_;
        state_ = now;
    }
    if (network_changed(before, now)) hooks_.on_changed();
}

NetworkState NetworkRecheck::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

}  // namespace hw::detect
