#pragma once
// Start at login: the platform's registration of the program, asked afresh each time
// (the program keeps no copy of the choice). Standard library only, so that every
// platform's implementation can include it.

#include <expected>
#include <string>

namespace hw {

class Autostart {
public:
    virtual ~Autostart() = default;
    // Whether the program is registered to start at login.
    virtual std::expected<bool, std::string> is_enabled() = 0;
    // Registers the program; done again even when it is registered already.
    virtual std::expected<void, std::string> enable() = 0;
    // Removes the registration; success when there is none.
    virtual std::expected<void, std::string> disable() = 0;
};

}  // namespace hw
