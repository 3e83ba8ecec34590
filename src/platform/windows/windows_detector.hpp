// The activity detector on Win32: a "hearthwick-detect" thread with a hidden
// window and a foreground hook, idle and busy queries, the session-end hook.
// Depends on the standard library, Win32 and the portable detector decisions.
#pragma once

#include <cstdint>
#include <functional>

#include "core/detector.hpp"

namespace hw {

class WindowsDetector : public Detector {
public:
    // Only the first call in a process starts detection; later senders are dropped.
    void start(ActivitySender sender) override;
    std::uint64_t idle_seconds() override;
    // The shell's notification state; the process id is not needed on Windows.
    bool is_busy(std::uint32_t pid) override;
};

// Stored once; run on the detection thread when Windows ends the session.
void set_session_end_hook(std::function<void()> hook);

}  // namespace hw
