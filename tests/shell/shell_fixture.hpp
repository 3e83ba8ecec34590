// What the shell's tests share: the fake framework, a monotonic clock the test
// moves by hand, and an engine handle whose commands the test reads.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "async/channel.hpp"
#include "core/core.hpp"
#include "host/fake/fake_desktop.hpp"
#include "shell/application.hpp"
#include "shell/dashboard.hpp"

namespace hw::shell::testing {

struct ManualMonotonic {
    std::shared_ptr<std::chrono::nanoseconds> now =
        std::make_shared<std::chrono::nanoseconds>(std::chrono::seconds(1000));
    MonotonicClock clock() const {
        return [now = now] { return *now; };
    }
    void advance(std::chrono::nanoseconds by) { *now += by; }
};

// A CoreHandle whose command channel the test holds.
struct EngineProbe {
    CoreHandle handle;
    Receiver<CoreCommand> commands;

    EngineProbe() {
        auto [sender, receiver] = make_channel<CoreCommand>();
        handle = CoreHandle{std::move(sender), std::make_shared<SharedView>(StateView{})};
        commands = std::move(receiver);
    }
};

struct ShellTest {
    ShellTest() {
        // The instant is process-wide; each test starts without one.
        (void)DASHBOARD_CLOSED_AT.take();
    }
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    ManualMonotonic monotonic;
    std::shared_ptr<Application> app = std::make_shared<Application>(
        desktop, monotonic.clock(),
        ShellTimes{std::chrono::milliseconds(50), std::chrono::milliseconds(80)});
};

}  // namespace hw::shell::testing
