// The activity source the core is given, and the events it sends.
// Standard library only: the Windows detector (built with mingw-w64) includes it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "async/channel.hpp"

namespace hw {

struct ActivityEvent {
    // Another application came to the front: lower-case executable file name,
    // a descriptive name (file description, else the file name without its
    // last extension) and the process id.
    struct Foreground {
        std::string exe;
        std::string name;
        std::uint32_t pid = 0;
        bool operator==(const Foreground&) const = default;
    };
    struct Locked {
        bool operator==(const Locked&) const = default;
    };
    struct Unlocked {
        bool operator==(const Unlocked&) const = default;
    };
    struct Sleep {
        bool operator==(const Sleep&) const = default;
    };
    struct Wake {
        bool operator==(const Wake&) const = default;
    };
    struct NetworkChanged {
        bool operator==(const NetworkChanged&) const = default;
    };

    std::variant<Foreground, Locked, Unlocked, Sleep, Wake, NetworkChanged> value;
    bool operator==(const ActivityEvent&) const = default;
};

// Sending never blocks; once the core is gone, events are dropped.
using ActivitySender = Sender<ActivityEvent>;

class Detector {
public:
    virtual ~Detector() = default;
    // Called once; from then on the detector sends events from threads of its own.
    virtual void start(ActivitySender sender) = 0;
    // Whole seconds since the last keyboard or pointer input; 0 when unknown.
    virtual std::uint64_t idle_seconds() = 0;
    // True while the desktop says the user must not count as idle
    // (busy, full-screen, presentation); false when unknown.
    virtual bool is_busy(std::uint32_t pid) = 0;
};

}  // namespace hw
