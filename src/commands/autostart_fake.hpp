#pragma once
// Start at login held in memory, for tests: records each call and can be told to fail.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/autostart.hpp"

namespace hw {

class FakeAutostart final : public Autostart {
public:
    std::expected<bool, std::string> is_enabled() override {
        std::lock_guard lock(mutex_);
        calls_.push_back("is_enabled");
        if (failure_) return std::unexpected(*failure_);
        return enabled_;
    }
    std::expected<void, std::string> enable() override { return set(true, "enable"); }
    std::expected<void, std::string> disable() override { return set(false, "disable"); }

    // Every later call fails with this text until cleared with nullopt.
    void fail_with(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(text);
    }
    void set_enabled(bool on) {
        std::lock_guard lock(mutex_);
        enabled_ = on;
    }
    bool enabled() const {
        std::lock_guard lock(mutex_);
        return enabled_;
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::expected<void, std::string> set(bool on, const char* call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        if (failure_) return std::unexpected(*failure_);
        enabled_ = on;
        return {};
    }

    mutable std::mutex mutex_;
    bool enabled_ = false;
    std::optional<std::string> failure_;
    std::vector<std::string> calls_;
};

}  // namespace hw
