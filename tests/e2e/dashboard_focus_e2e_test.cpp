// The real program under Xvfb with its dashboard window in front: the window belongs to the
// helper process, yet it is the program's own, so it is never shared nor remembered.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "model/json_write.hpp"
#include "program_fixture.hpp"

// Last: its X11 macros would clash with the headers above.
#include "platform/linux/x11_test_support.hpp"

namespace hw::e2e {
namespace {

using testing_support::ChildProcess;
using testing_support::FakeWindowManager;

class DashboardFocusTest : public ::testing::Test, public ProgramFixture {
protected:
    std::vector<std::string> recent_apps(PageProbe& page) {
        auto reply = page.eval("return " + host_request(R"({"op":"invoke","cmd":"get_local_settings","args":{}})") + ";");
        std::vector<std::string> names;
        if (!reply || !reply->find("value")) return names;
        if (const json::Value* recent = reply->find("value")->find("recentApps"); recent && recent->is_array())
            for (const json::Value& name : recent->as_array()) names.push_back(name.as_string());
        return names;
    }
};

TEST_F(DashboardFocusTest, the_dashboard_in_front_is_neither_shared_nor_remembered) {
    FakeWindowManager wm;
    ASSERT_TRUE(wm.ok()) << "no X display";
    ChildProcess sleeper({"/bin/sleep", "120"});
    ChildProcess tail({"/usr/bin/tail", "-f", "/dev/null"});
    ASSERT_GT(sleeper.pid(), 0);
    ASSERT_GT(tail.pid(), 0);
    const Window sleeper_window = wm.window_of(sleeper.pid());
    const Window tail_window = wm.window_of(tail.pid());
    wm.activate(sleeper_window);

    launch();
    auto page = next_page();
    ASSERT_TRUE(page) << "no dashboard opened";
    ASSERT_TRUE(page->wait_for("window.__hw !== undefined"));
    // The application in front at start reaches the recent list: the detector runs.
    ASSERT_TRUE(eventually([&] { return recent_apps(*page) == std::vector<std::string>{"sleep"}; }));

    Window dashboard = 0;
    ASSERT_TRUE(eventually([&] { return (dashboard = wm.shown_window_of(page->pid())) != 0; }))
        << "no shown window of the dashboard program";
    wm.activate(dashboard);
    std::this_thread::sleep_for(500ms);  // a report that must not come has its chance
    wm.activate(tail_window);
    ASSERT_TRUE(eventually([&] {
        const auto recent = recent_apps(*page);
        return std::find(recent.begin(), recent.end(), "tail") != recent.end();
    }));
    EXPECT_EQ(recent_apps(*page), (std::vector<std::string>{"tail", "sleep"}));
    screenshot("dashboard-in-front");
}

}  // namespace
}  // namespace hw::e2e
