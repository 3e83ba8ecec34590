// The Linux activity detector: the application in front (X11), idle time,
// full-screen as busy, lock and sleep (logind), network changes, and the end
// of the session (SIGTERM, SIGHUP). Each facility that is missing prints one
// "[detect] ... unavailable: " line and the others go on.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "core/detector.hpp"

namespace hw {

inline constexpr std::string_view kDetectThreadName = "hearthwick-detect";

class LinuxDetector final : public Detector {
public:
    LinuxDetector();
    ~LinuxDetector() override;  // stops the detection thread

    void start(ActivitySender sender) override;
    std::uint64_t idle_seconds() override;
    bool is_busy(std::uint32_t pid) override;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// Stores the callback run when the session ends (SIGTERM or SIGHUP, handled
// on the detection thread, never in the signal handler). Set once; later
// calls are ignored. Without a hook the signal ends the process as usual.
void set_session_end_hook(std::function<void()> hook);

}  // namespace hw
