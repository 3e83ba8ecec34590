#pragma once
// The shell's tray on the fake framework: a recording tray facility, the
// application handle, and an engine handle whose commands the test reads.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/core.hpp"
#include "core/tray_model.hpp"
#include "host/fake/fake_desktop.hpp"
#include "host/fake/fake_tray.hpp"
#include "model/state_view.hpp"
#include "shell/application.hpp"
#include "shell/tray.hpp"

namespace hw::shell::testing {

inline constexpr std::uint64_t kNow = 1'700'000'000'000;

inline PersonView person(std::string id, PresenceStatus state, std::string name = {}) {
    PersonView p;
    if (name.empty()) name = id;
    p.user = {id, name, name};
    p.presence.id = id;
    p.presence.username = name;
    p.presence.displayName = name;
    p.presence.state = state;
    return p;
}

// Signed in and online, with `online` people online ("p01"...) and `offline` offline ("z01"...).
inline StateView online_view(std::size_t online, std::size_t offline = 0) {
    StateView v;
    v.signedIn = true;
    v.connection = ConnectionState::online;
    v.serverNowMs = kNow;
    char id[16];
    for (std::size_t i = 1; i <= online; ++i) {
        std::snprintf(id, sizeof id, "p%02zu", i);
        v.people.push_back(person(id, PresenceStatus::online));
    }
    for (std::size_t i = 1; i <= offline; ++i) {
        std::snprintf(id, sizeof id, "z%02zu", i);
        v.people.push_back(person(id, PresenceStatus::offline));
    }
    return v;
}

class TrayFixture : public ::testing::Test {
protected:
    // Declared first so that it outlives the framework, which points at it.
    FakeTray tray;
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>(&tray);
    std::shared_ptr<Application> app = std::make_shared<Application>(desktop);
    std::optional<Receiver<CoreCommand>> commands;
    std::shared_ptr<SharedView> view;

    // Gives the application an engine handle whose snapshot is `shown`.
    void manage_core(StateView shown = {}) {
        auto [sender, receiver] = make_channel<CoreCommand>();
        commands.emplace(std::move(receiver));
        view = std::make_shared<SharedView>(std::move(shown));
        app->manage_core(CoreHandle{std::move(sender), view});
    }

    std::vector<CoreCommand> sent() {
        std::vector<CoreCommand> out;
        while (auto command = commands->try_receive()) out.push_back(std::move(*command));
        return out;
    }

    TrayState& made_tray() {
        if (!app->tray()) {
            auto created = create_tray(app);
            EXPECT_TRUE(created.has_value()) << created.error();
            app->manage_tray(std::move(*created));
        }
        return *app->tray();
    }
};

}  // namespace hw::shell::testing
