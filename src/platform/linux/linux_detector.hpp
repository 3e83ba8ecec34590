// The Linux activity detector: the application in front (X11), idle time,
// full-screen as busy, lock and sleep (logind), network changes, and the end
// of the session (SIGTERM, SIGHUP). Each facility that is missing prints one
// "[detect] ... unavailable: " line and the others go on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.hpp"
#include "core/detector.hpp"

namespace hw {

inline constexpr std::string_view kDetectThreadName = "hearthwick-detect";

namespace linux_desktop {

using app::kDashboardProgram;

// The program's own executables: the one this process runs and the dashboard program
// beside it. A window of a process running either is the program's own.
struct OwnPrograms {
    std::vector<std::string> paths;

    static OwnPrograms of_this_process();
    // Whether the process runs one of them (compared by installed path).
    bool runs(std::uint32_t pid) const;
};

}  // namespace linux_desktop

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
