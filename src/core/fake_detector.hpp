// A detector for tests: the test sets idle time and busy state and sends
// activity events through the sender the core gave it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "core/detector.hpp"

namespace hw {

class FakeDetector : public Detector {
public:
    void start(ActivitySender sender) override {
        std::lock_guard lock(mutex_);
        sender_ = std::move(sender);
        ++starts_;
    }
    std::uint64_t idle_seconds() override {
        std::lock_guard lock(mutex_);
        return idle_seconds_;
    }
    bool is_busy(std::uint32_t pid) override {
        std::lock_guard lock(mutex_);
        busy_pids_.push_back(pid);
        return busy_;
    }

    void set_idle_seconds(std::uint64_t seconds) {
        std::lock_guard lock(mutex_);
        idle_seconds_ = seconds;
    }
    void set_busy(bool busy) {
        std::lock_guard lock(mutex_);
        busy_ = busy;
    }
    // False when not started or the core has ended.
    bool send(ActivityEvent event) {
        std::lock_guard lock(mutex_);
        return sender_.send(std::move(event));
    }
    int starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    // The process ids is_busy was asked with, oldest first.
    std::vector<std::uint32_t> busy_pids() const {
        std::lock_guard lock(mutex_);
        return busy_pids_;
    }

private:
    mutable std::mutex mutex_;
    ActivitySender sender_;
    std::uint64_t idle_seconds_ = 0;
    bool busy_ = false;
    int starts_ = 0;
    std::vector<std::uint32_t> busy_pids_;
};

}  // namespace hw
