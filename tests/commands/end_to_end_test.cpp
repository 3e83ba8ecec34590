// Two programs, each with its own data folder, vault, host and running engine, against one
// test presence server: Ann signs up, Bob logs in, Ann asks Bob to be friends, Bob accepts,
// and each one's published state view shows the other as a friend.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "core/fake_detector.hpp"
#include "server_fixture.hpp"
#include "store/settings.hpp"

namespace hw {
namespace {

using testing::Answer;
using testing::ReplyProbe;
using testing::TempDir;
using testing::TestRuntime;

// The commands and the engine share one host and one vault, and the commands reach the engine
// through the handle that ctx_->core returns. That lambda captures this, so the object must stay
// where it was built. The engine runs on the executor passed in, the commands on the TestRuntime;
// both have to outlive it.
class Program {
public:
    Program(TestRuntime& runtime, boost::asio::any_io_executor executor,
            std::filesystem::path dir)
        : dir_(std::move(dir)) {
        // Set before the engine starts, so that nothing started below meets the host without its
        // folder.
        host_->set_app_data_dir(dir_);
        CoreOptions options;
        options.executor = executor;
        options.link = real_server_link(executor);
        core_ = start_core(host_, detector_, load_settings(dir_), load_session(*vault_, dir_),
                           vault_, std::move(options));
        ctx_ = std::make_shared<CommandContext>();
        ctx_->host = host_;
        ctx_->vault = vault_;
        ctx_->autostart = std::make_shared<FakeAutostart>();
        ctx_->core = [this]() -> std::optional<CoreHandle> { return core_; };
        ctx_->runtime = runtime.runtime();
    }

    ~Program() {
        // Stop the engine (and its WebSocket) before the runtime goes.
        std::promise<void> stopped;
        // Taken before the promise is moved into the command; afterwards stopped has no shared
        // state left to give a future.
        auto done = stopped.get_future();
        // Waits only if the command was accepted, and for 30 seconds at most, so a stalled engine
        // cannot block the destructor for good.
        if (core_->send(CoreCommand{CoreCommand::Shutdown{std::move(stopped)}})) {
            done.wait_for(std::chrono::seconds(30));
        }
    }

    // The probe keeps earlier answers, so the count is taken first: with two recorded, this waits
    // for a third and returns the last. Calls on one Program must therefore follow one another. On
    // a timeout the caller gets a default Answer, whose ok is false.
    Answer call(std::string command, std::string args = "{}") {
        const std::size_t before = probe_.answers().size();
        Invocation invocation{std::move(command), testing::parse_or_die(args), probe_.reply()};
        EXPECT_TRUE(invoke_handler(invocation, ctx_));
        auto answers = probe_.wait(before + 1);
        return answers.size() > before ? answers.back() : Answer{};
    }

    // Waits for a published view (event "state-changed") that satisfies pred; returns it.
    std::optional<StateView> wait_for_view(const std::function<bool(const StateView&)>& pred) {
        std::optional<StateView> found;
        host_->wait_until(
            [&](const FakeHost::Recording& recording) {
                // The scan starts at the first recorded payload, so a view published before this
                // call counts too, and the earliest match is returned rather than the latest
                // state. Payloads that do not parse or convert are passed over.
                for (const auto& payload : recording.payloads("state-changed")) {
                    auto value = json::parse(payload);
                    if (!value) continue;
                    auto view = from_value<StateView>(*value);
                    if (view && pred(*view)) {
                        found = std::move(*view);
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(30));
        // Empty if no view matched in time, which callers turn into a failure with ASSERT_TRUE.
        return found;
    }

    // The view get_state answers now.
    StateView state() {
        Answer answer = call("get_state");
        EXPECT_TRUE(answer.ok);
        auto view = from_value<StateView>(answer.value);
        EXPECT_TRUE(view) << (view ? "" : view.error());
        // EXPECT_TRUE does not leave the function, so a failed conversion must not be dereferenced
        // here.
        return view ? *view : StateView{};
    }

private:
    std::filesystem::path dir_;
    std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
    std::shared_ptr<MemoryCredentialStore> vault_ = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<FakeDetector> detector_ = std::make_shared<FakeDetector>();
    std::optional<CoreHandle> core_;
    std::shared_ptr<CommandContext> ctx_;
    ReplyProbe probe_;
};

// Being listed in people is not enough, isFriend must be set as well. The name is compared with
// its exact case.
bool has_friend(const StateView& view, const std::string& username) {
    for (const auto& person : view.people) {
        if (person.user.username == username && person.isFriend) return true;
    }
    return false;
}

TEST(EndToEnd, two_accounts_become_friends_and_see_each_other) {
    test::TestServer server;
    TempDir temp;
    boost::asio::io_context io;
    // Keeps io.run() from returning while no engine has given it work yet.
    auto work = boost::asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { io.run(); });
    {
        // The inner block destroys Bob's program, Ann's and then the runtime while the threads of
        // io still run; the engines need those threads to carry out their Shutdown.
        TestRuntime runtime;
        Program ann(runtime, io.get_executor(), temp.path() / "ann");
        Program bob(runtime, io.get_executor(), temp.path() / "bob");

        // Sent with a trailing slash, though the view is later expected to show the address
        // without it. Writing it as JSON adds the quotes and escapes needed to splice it into the
        // arguments.
        const std::string server_json = json::write_compact(json::Value(server.url() + "/"));
        Answer signed_up = ann.call("sign_up", R"({"server":)" + server_json +
                                                   R"(,"username":"Ann","password":"ann's long password"})");
        ASSERT_TRUE(signed_up.ok) << signed_up.text();
        EXPECT_FALSE(signed_up.value.find("recoveryCode")->as_string().empty());

        // Bob's account is made directly on the server, so his program goes through log_in instead
        // of sign_up. He then logs in as "bob", which must find the account "Bob".
        ASSERT_TRUE(server.create_account("Bob", testing::hash_of("Bob", "bob's password")));
        Answer logged_in = bob.call("log_in", R"({"server":)" + server_json +
                                                  R"(,"username":"bob","password":"bob's password"})");
        ASSERT_TRUE(logged_in.ok) << logged_in.text();

        auto online = [](const StateView& v) {
            return v.signedIn && v.connection == ConnectionState::online;
        };
        ASSERT_TRUE(ann.wait_for_view(online)) << "Ann's engine never came online";
        ASSERT_TRUE(bob.wait_for_view(online)) << "Bob's engine never came online";

        Answer asked = ann.call("send_friend_request", R"({"username":"Bob"})");
        ASSERT_TRUE(asked.ok) << asked.text();
        EXPECT_EQ(asked.text(), R"({"status":"sent"})");

        // The view is kept, not just waited for, because accepting needs the request's id.
        auto incoming = bob.wait_for_view([](const StateView& v) {
            return v.incoming.size() == 1 && v.incoming[0].user.username == "Ann";
        });
        ASSERT_TRUE(incoming) << "Bob never saw Ann's request";
        Answer accepted = bob.call(
            "accept_request",
            R"({"id":)" + json::write_compact(json::Value(incoming->incoming[0].id)) + "}");
        ASSERT_TRUE(accepted.ok) << accepted.text();

        ASSERT_TRUE(ann.wait_for_view([](const StateView& v) { return has_friend(v, "Bob"); }));
        ASSERT_TRUE(bob.wait_for_view([](const StateView& v) { return has_friend(v, "Ann"); }));

        // get_state answers the same published view.
        StateView ann_view = ann.state();
        StateView bob_view = bob.state();
        EXPECT_TRUE(has_friend(ann_view, "Bob"));
        EXPECT_TRUE(has_friend(bob_view, "Ann"));
        ASSERT_TRUE(ann_view.me);
        EXPECT_EQ(ann_view.me->username, "Ann");
        EXPECT_EQ(ann_view.server, server.url());
        // An accepted request leaves the incoming list.
        EXPECT_TRUE(bob_view.incoming.empty());
    }
    work.reset();
    // Makes run() return even if handlers are still queued, so that the joins can finish.
    io.stop();
    for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace hw
