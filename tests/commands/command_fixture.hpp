#pragma once
// The pieces every command test needs: a data folder, the fake host, an in-memory vault,
// a fake start-at-login facility, a core channel the test reads, a runtime with workers
// and a blocking pool, and a probe that records the page's answers.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "commands/autostart_fake.hpp"
#include "commands/dispatch.hpp"
#include "host/fake/fake_host.hpp"
#include "model/json_parse.hpp"
#include "model/json_write.hpp"
#include "store/memory_credential_store.hpp"

namespace hw::testing {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("hw-commands-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The page's side of one call.
struct Answer {
    bool ok = false;
    json::Value value;
    std::thread::id thread;

    std::string text() const { return json::write_compact(value); }
};

// The replies share its state, so one that comes after the probe has gone touches nothing
// freed; it notifies under the lock, so a waiter that has seen the answer cannot destroy
// the condition variable while a worker is still inside notify_all.
class ReplyProbe {
public:
    Reply reply() {
        return Reply([state = state_](bool ok, json::Value value) {
            std::lock_guard lock(state->mutex);
            state->answers.push_back({ok, std::move(value), std::this_thread::get_id()});
            state->changed.notify_all();
        });
    }
    // Waits (generously) for the count of answers; returns them all.
    std::vector<Answer> wait(std::size_t count = 1,
                             std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, limit, [&] { return state_->answers.size() >= count; });
        return state_->answers;
    }
    std::vector<Answer> answers() {
        std::lock_guard lock(state_->mutex);
        return state_->answers;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Answer> answers;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Worker threads for the task commands and a pool of two for blocking work.
class TestRuntime {
public:
    explicit TestRuntime(int workers = 3) : guard_(io_.get_executor()) {
        for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~TestRuntime() {
        guard_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
        blocking_.join();
    }
    CommandRuntime runtime() { return {io_.get_executor(), blocking_.get_executor()}; }
    bool is_worker(std::thread::id id) const {
        for (const auto& t : threads_) {
            if (t.get_id() == id) return true;
        }
        return false;
    }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    boost::asio::thread_pool blocking_{2};
    std::vector<std::thread> threads_;
};

inline json::Value parse_or_die(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

class CommandTest : public ::testing::Test {
protected:
    CommandTest() {
        host_->set_app_data_dir(data_dir());
        auto [sender, receiver] = make_channel<CoreCommand>();
        core_receiver_ = std::move(receiver);
        core_ = CoreHandle{std::move(sender), std::make_shared<SharedView>(StateView{})};
        ctx_ = std::make_shared<CommandContext>();
        ctx_->host = host_;
        ctx_->vault = vault_;
        ctx_->autostart = autostart_;
        ctx_->core = [this]() -> std::optional<CoreHandle> {
            std::lock_guard lock(core_mutex_);
            return core_;
        };
        ctx_->runtime = runtime_.runtime();
    }

    std::filesystem::path data_dir() const { return temp_.path() / "app.hearthwick.desktop"; }

    // Invokes through the host's entry point; returns what invoke_handler returned.
    bool invoke(std::string command, std::string_view args_json) {
        return invoke_payload(std::move(command), InvokePayload(parse_or_die(args_json)));
    }
    bool invoke_payload(std::string command, InvokePayload payload) {
        Invocation invocation{std::move(command), std::move(payload), probe_.reply()};
        return invoke_handler(invocation, ctx_);
    }
    // Invokes and waits for the one answer.
    Answer call(std::string command, std::string_view args_json = "{}") {
        const std::size_t before = probe_.answers().size();
        EXPECT_TRUE(invoke(command, args_json)) << command;
        auto answers = probe_.wait(before + 1);
        EXPECT_EQ(answers.size(), before + 1) << command << " answered " << answers.size();
        return answers.empty() ? Answer{} : answers.back();
    }

    // Everything the commands have posted to the core so far, oldest first.
    std::vector<CoreCommand> posted() {
        std::vector<CoreCommand> out;
        while (auto command = core_receiver_.try_receive()) out.push_back(std::move(*command));
        return out;
    }
    // The core has ended: later posts are dropped.
    void end_core() { core_receiver_.close(); }
    void unmanage_core() {
        std::lock_guard lock(core_mutex_);
        core_.reset();
    }

    TempDir temp_;
    std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
    std::shared_ptr<MemoryCredentialStore> vault_ = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<FakeAutostart> autostart_ = std::make_shared<FakeAutostart>();
    std::mutex core_mutex_;
    std::optional<CoreHandle> core_;
    Receiver<CoreCommand> core_receiver_;
    ReplyProbe probe_;
    std::shared_ptr<CommandContext> ctx_;
    TestRuntime runtime_;  // last: its threads stop before the rest goes
};

// Names of posted commands, for order checks: "Settings", "SignIn", "SignOut", "Refresh".
inline std::vector<std::string> kinds(const std::vector<CoreCommand>& commands) {
    std::vector<std::string> out;
    for (const auto& command : commands) {
        static constexpr const char* names[] = {"SignIn",  "SignOut", "Settings", "Refresh",
                                                "SetInvisible", "Quit", "Shutdown"};
        out.push_back(names[command.value.index()]);
    }
    return out;
}

}  // namespace hw::testing
