// Runs the engine on a small thread pool with a manual clock, the fake
// detector, the recording host, an in-memory vault and a data folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/core.hpp"
#include "core/fake_detector.hpp"
#include "host/fake/fake_host.hpp"
#include "store/memory_credential_store.hpp"

namespace hw::testing_support {

class CoreFixture : public testing::Test {
protected:
    CoreFixture();
    ~CoreFixture() override;

    static LocalSettings test_settings();
    static Session session_of(std::string username, std::string token,
                              std::string server = "http://presence.test");

    // Starts the engine; `link` empty gives the real one.
    void start(std::optional<Session> session, std::shared_ptr<ServerLink> link,
               LocalSettings settings = test_settings());
    // Takes the two publishes of a start: the first view and the first evaluation.
    void settle_start() {
        next_view();
        next_view();
    }
    // Stores the session as sign-in would (file and vault), so sign-out can clear it.
    void store_session(const Session& session);

    // The next published view (after those already taken) that satisfies `pred`;
    // fails the test when none comes within the bound.
    StateView view_where(const std::function<bool(const StateView&)>& pred,
                         const std::string& what);
    StateView next_view() { return view_where([](const StateView&) { return true; }, "a view"); }
    // Moves the clocks and returns the next publish: that of the evaluation that
    // falls due. Every earlier publish must have been looked at.
    StateView advance_to_evaluation(std::uint64_t ms);
    std::size_t views_published() const;
    // Waits until the core has ended (its command channel closed).
    bool core_ended(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    // Polls `done` until it holds or `limit` passes, for state no recording shows.
    static bool eventually(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(30));

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
    std::shared_ptr<FakeDetector> detector_ = std::make_shared<FakeDetector>();
    std::shared_ptr<MemoryCredentialStore> vault_ = std::make_shared<MemoryCredentialStore>();
    std::filesystem::path dir_;
    std::optional<CoreHandle> core_;
    std::size_t views_taken_ = 0;
};

}  // namespace hw::testing_support
