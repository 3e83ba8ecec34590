/*
 * Runs setup() against fake services and checks the order in which it starts things, the settings
 * it passes on and how it fails. services() builds callbacks that log each step into the test's
 * order vector, hand back the fixture's engine handle and keep the settings, session and hook for
 * later checks. Each test has a data folder on disk, which the fake desktop reports as the
 * application's.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/fake_detector.hpp"
#include "shell/startup.hpp"
#include "shell_fixture.hpp"
#include "store/memory_credential_store.hpp"

namespace hw::shell {
namespace {

class StartupTest : public ::testing::Test, public testing::ShellTest {
protected:
    StartupTest() {
        folder = std::filesystem::temp_directory_path() /
                 ("hw-shell-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        desktop->set_app_data_dir(folder);
    }
    ~StartupTest() override { std::filesystem::remove_all(folder); }

    // The callbacks hold order by reference and this fixture by pointer, so the vector must
    // outlive the returned services. Each test declares it first.
    SetupServices services(std::vector<std::string>& order) {
        return SetupServices{
            .make_detector =
                [&order] {
                    order.push_back("detector");
                    return std::make_shared<FakeDetector>();
                },
            .vault = vault,
            .set_session_end_hook =
                [this, &order](std::function<void()> hook) {
                    // The hook needs a managed engine to say goodbye through, so the log records
                    // whether app->core() was already set at installation. Swapping the two steps
                    // in setup() changes the third entry and fails the order check.
                    order.push_back(app->core() ? "hook after the engine is managed"
                                                : "hook before the engine is managed");
                    session_end_hook = std::move(hook);
                },
            .start_core =
                [this, &order](std::shared_ptr<Host> host, std::shared_ptr<Detector>, LocalSettings settings,
                               std::optional<Session> session, std::shared_ptr<CredentialStore> given,
                               CoreOptions) {
                    order.push_back("start_core");
                    EXPECT_EQ(host.get(), app.get());
                    EXPECT_EQ(given.get(), vault.get()) << "the engine clears the same vault";
                    started_with = std::make_pair(settings, session);
                    return engine.handle;
                },
            .core_options = {},
        };
    }

    std::filesystem::path folder;
    std::shared_ptr<MemoryCredentialStore> vault = std::make_shared<MemoryCredentialStore>();
    testing::EngineProbe engine;
    std::function<void()> session_end_hook;
    std::optional<std::pair<LocalSettings, std::optional<Session>>> started_with;
};

TEST_F(StartupTest, setup_starts_the_engine_then_manages_it_then_installs_the_hook) {
    std::vector<std::string> order;
    auto deps = services(order);
    ASSERT_TRUE(setup(app, deps));
    EXPECT_EQ(order, (std::vector<std::string>{"detector", "start_core", "hook after the engine is managed"}));
    ASSERT_TRUE(app->core());
    ASSERT_TRUE(started_with);
    EXPECT_FALSE(started_with->second) << "no session is stored";
    EXPECT_EQ(started_with->first.idleThresholdSecs, 300u);

    // The hook is the session's end: the engine's goodbye, then exit 0.
    ASSERT_TRUE(session_end_hook);
    // Nothing reads the engine's command channel here, so the exit request is made without an
    // answer from the engine.
    session_end_hook();
    EXPECT_EQ(desktop->exit_requests(), std::vector<int>{0});
}

TEST_F(StartupTest, a_broken_settings_file_starts_with_the_defaults) {
    // The unnamed stream is closed at the end of this statement, so the bad text is on disk before
    // setup() reads it.
    std::ofstream(folder / "settings.json") << "{ not json";
    std::vector<std::string> order;
    auto deps = services(order);
    ASSERT_TRUE(setup(app, deps));
    ASSERT_TRUE(started_with);
    EXPECT_EQ(started_with->first.idleThresholdSecs, 300u);
    EXPECT_TRUE(std::filesystem::exists(folder / "settings.json.bad"));
}

TEST_F(StartupTest, no_data_folder_fails_before_anything_starts) {
    desktop->set_app_data_dir(std::unexpected(std::string("no configuration folder")));
    std::vector<std::string> order;
    auto deps = services(order);
    auto done = setup(app, deps);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "no configuration folder");
    // An empty log shows that the folder is looked up before even the detector is made.
    EXPECT_TRUE(order.empty());
    EXPECT_FALSE(app->core());
}

}  // namespace
}  // namespace hw::shell
