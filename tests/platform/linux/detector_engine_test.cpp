// The engine fed by the real Linux detector: X clients take the focus one
// after another and the published view follows, once each debounce has passed.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/core.hpp"
#include "host/fake/fake_host.hpp"
#include "model/record.hpp"
#include "platform/linux/linux_detector.hpp"
#include "store/memory_credential_store.hpp"
#include "store/settings.hpp"
#include "x11_test_support.hpp"
#include "../../environment_needed.hpp"

namespace hw {
namespace {

using namespace std::chrono_literals;

using testing_support::ChildProcess;
using testing_support::FakeWindowManager;

class DetectorEngine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!wm_.ok()) HW_SKIP_UNLESS_CI << "no X display (run under xvfb-run)";
        dir_ = std::filesystem::temp_directory_path() / ("hw-detect-engine-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_ / "data/applications");
        std::filesystem::create_directories(dir_ / "dirs");
        std::ofstream(dir_ / "data/applications/sleepy.desktop")
            << "[Desktop Entry]\nType=Application\nName=Sleepy Time\nExec=sleep %u\n";
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (dir_ / "dirs").c_str(), 1);
        host_->set_app_data_dir(dir_);
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    void TearDown() override {
        if (core_) {
            std::promise<void> reply;
            auto done = reply.get_future();
            if (core_->send({CoreCommand::Shutdown{std::move(reply)}})) done.wait_for(30s);
        }
        work_.reset();
        io_.stop();
        for (auto& thread : threads_) thread.join();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    void start() {
        LocalSettings settings = LocalSettings::defaults();
        settings.deviceId = "device-1";
        CoreOptions options;
        options.executor = io_.get_executor();
        options.clock = clock_;
        core_ = start_core(host_, std::make_shared<LinuxDetector>(), settings, std::nullopt,
                           std::make_shared<MemoryCredentialStore>(), options);
    }

    std::vector<std::string> recent_apps() const { return load_settings(dir_).recentApps; }

    bool eventually(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // The application the last published view shows as the user's own.
    std::optional<std::string> shown_app() {
        std::optional<std::string> app;
        host_->wait_until([&](const FakeHost::Recording& r) {
            for (auto it = r.events.rbegin(); it != r.events.rend(); ++it) {
                if (it->name != "state-changed") continue;
                if (auto view = read_json<StateView>(it->payload)) app = view->own.app;
                return true;
            }
            return false;
        });
        return app;
    }

    FakeWindowManager wm_;
    std::filesystem::path dir_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
    std::vector<std::thread> threads_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
    std::optional<CoreHandle> core_;
};

TEST_F(DetectorEngine, EachApplicationTakingTheFocusBecomesTheSharedOneAfterItsDebounce) {
    ChildProcess sleeper({"/bin/sleep", "60"});
    ChildProcess tail({"/usr/bin/tail", "-f", "/dev/null"});
    ASSERT_GT(sleeper.pid(), 0);
    ASSERT_GT(tail.pid(), 0);
    const Window sleeper_window = wm_.window_of(sleeper.pid());
    const Window tail_window = wm_.window_of(tail.pid());

    wm_.activate(sleeper_window);
    start();
    // The application in front at start reaches the core, named by its desktop entry.
    ASSERT_TRUE(eventually([&] { return recent_apps() == std::vector<std::string>{"Sleepy Time"}; }));
    clock_->advance_ms(3000);
    ASSERT_TRUE(eventually([&] { return shown_app() == "Sleepy Time"; }));

    wm_.activate(tail_window);
    ASSERT_TRUE(eventually([&] { return recent_apps().size() == 2; }));
    EXPECT_EQ(recent_apps().front(), "tail");  // newest first
    EXPECT_EQ(shown_app(), "Sleepy Time");      // not before its debounce
    clock_->advance_ms(3000);
    EXPECT_TRUE(eventually([&] { return shown_app() == "tail"; }));
}

// The dashboard in front is the program's own window: friends keep seeing the application
// before it, and it never enters the recent list.
TEST_F(DetectorEngine, TheDashboardInFrontChangesNothing) {
    ChildProcess sleeper({"/bin/sleep", "60"});
    ChildProcess tail({"/usr/bin/tail", "-f", "/dev/null"});
    ChildProcess dashboard({HW_DASHBOARD_STANDIN});
    ASSERT_GT(sleeper.pid(), 0);
    ASSERT_GT(tail.pid(), 0);
    ASSERT_GT(dashboard.pid(), 0);
    const Window sleeper_window = wm_.window_of(sleeper.pid());
    const Window tail_window = wm_.window_of(tail.pid());
    const Window dashboard_window = wm_.window_of(dashboard.pid());

    wm_.activate(sleeper_window);
    start();
    ASSERT_TRUE(eventually([&] { return recent_apps() == std::vector<std::string>{"Sleepy Time"}; }));
    clock_->advance_ms(3000);
    ASSERT_TRUE(eventually([&] { return shown_app() == "Sleepy Time"; }));

    wm_.activate(dashboard_window);
    std::this_thread::sleep_for(300ms);
    clock_->advance_ms(3000);
    wm_.activate(tail_window);
    ASSERT_TRUE(eventually([&] { return recent_apps().size() >= 2; }));
    EXPECT_EQ(recent_apps(), (std::vector<std::string>{"tail", "Sleepy Time"}));
    EXPECT_EQ(shown_app(), "Sleepy Time");
}

}  // namespace
}  // namespace hw
