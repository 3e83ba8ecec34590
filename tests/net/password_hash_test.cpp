/*
 * Checks password hashing against fixed values and against its rules: which user names count as
 * equal, what shape the result has, and that the caller's password stays untouched. The folded
 * user name is part of the salt, so one password gives different hashes for different users. The
 * last test runs the asynchronous form with one worker thread and a pool of one thread, and uses a
 * gate to fix the order in which the two proceed.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/password_hash.hpp"

namespace hw {
namespace {

// Expected values computed with the reference argon2 command-line tool, e.g.
//   printf '%s' 'correct horse battery staple' |
//     argon2 'lanternbox:k7:alice' -id -t 3 -m 16 -p 1 -l 32 -v 13 -r | xxd -r -p | base64
TEST(PasswordHash, MatchesTheReferenceTool) {
    struct Case {
        const char* name;
        std::string username;
        std::string password;
        std::string expected;
    };
    // The second and third names need full Unicode lower-casing; folding ASCII letters alone would
    // give another salt and so another hash.
    const std::vector<Case> cases = {
        {"ascii name, folded", "Alice", "correct horse battery staple",
         "iL8os5L7L+wcVI525aEmBBYuM8HyXOY16ofq03lpf5E="},
        {"dotted capital I expands", "\u0130STANBUL", "p\u00e4ssw\u00f6rd-\u00fcn\u00efcode",
         "st5BqVOjl9bH96IIeYvP5DGWXFOu6r/YvnsOOlKMtxg="},
        {"capital sigma at a word's end becomes final sigma", "\u039f\u0394\u039f\u03a3", "x",
         "yh1p0cOYn9RQ1fCSly1ZK7Ns1/OVKuZi3cnxihFfiVc="},
    };
    for (const auto& c : cases) {
        auto hash = hash_password(c.username, c.password);
        ASSERT_TRUE(hash.has_value()) << c.name;
        EXPECT_EQ(*hash, c.expected) << c.name;
    }
}

TEST(PasswordHash, LeavesTheCallersPasswordAsItWas) {
    // The hashing clears the password it reads: it must be its own copy, never
    // the caller's text (here read-only memory, then a string used twice).
    constexpr std::string_view literal = "correct horse battery staple";
    auto from_literal = hash_password("Alice", literal);
    ASSERT_TRUE(from_literal.has_value());
    EXPECT_EQ(*from_literal, "iL8os5L7L+wcVI525aEmBBYuM8HyXOY16ofq03lpf5E=");
    const std::string password(literal);
    EXPECT_EQ(hash_password("Alice", password), from_literal);
    EXPECT_EQ(password, literal);
    EXPECT_EQ(hash_password("Alice", password), from_literal);
}

TEST(PasswordHash, UserNameFoldsCaseButKeepsEverythingElse) {
    struct Case {
        const char* name;
        std::string a;
        std::string b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"letter case", "ALICE", "alice", true},
        {"mixed case", "aLiCe", "Alice", true},
        {"leading blank", " alice", "alice", false},
        {"trailing blank", "alice ", "alice", false},
        {"dotted capital I equals its lower-case form", "\u0130", "i\u0307", true},
        {"dotted capital I is not a plain i", "\u0130", "i", false},
        {"final sigma", "\u039f\u03a3", "\u03bf\u03c2", true},
        {"sigma inside a word is the small sigma", "\u03a3\u039f", "\u03c3\u03bf", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hash_password(c.a, "password1234").value() ==
                      hash_password(c.b, "password1234").value(),
                  c.same)
            << c.name;
    }
}

TEST(PasswordHash, ShapeIsPaddedStandardBase64AndStable) {
    // An empty name, an empty password, a long one and bytes that are not UTF-8 are all accepted
    // and give the same shape.
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"bob", ""}, {"", ""}, {"bob", std::string(200, 'p')}, {"\u00e9", "\xff\xfe"}};
    for (const auto& [user, password] : inputs) {
        auto first = hash_password(user, password);
        ASSERT_TRUE(first.has_value());
        // The hash has 32 bytes. Ten groups of 3 give 40 characters, and the 2 bytes left over
        // give 3 more and one "=", so 44 in all with padding at index 43 only.
        ASSERT_EQ(first->size(), 44u);
        EXPECT_EQ(first->back(), '=');
        EXPECT_NE((*first)[42], '=');
        EXPECT_EQ(first->find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        EXPECT_EQ(hash_password(user, password).value(), *first);
    }
    EXPECT_NE(hash_password("bob", "").value(), hash_password("bob", "x").value());
}

TEST(PasswordHash, AsyncRunsOnTheBlockingPoolWithoutHoldingTheWorker) {
    boost::asio::io_context worker;  // one network worker thread
    boost::asio::thread_pool blocking(1);
    // The pool's one thread waits for this gate, so the hash can start only after the
    // worker has run the ticker below: a hash that held the worker would finish first.
    std::promise<void> gate;
    // Should the ticker never open the gate, the wait ends after 60 s and frees the pool's thread.
    boost::asio::post(blocking, [opened = gate.get_future()] {
        opened.wait_for(std::chrono::seconds(60));
    });

    std::thread::id before, after;
    // The coroutine reaches its captures through this lambda object, so the lambda has to stay
    // alive until the worker has finished; it is a local that outlasts the join below.
    auto hashing = [&]() -> boost::asio::awaitable<std::expected<std::string, std::string>> {
        before = std::this_thread::get_id();
        auto result = co_await hash_password_async(blocking.get_executor(), "Alice",
                                                   "correct horse battery staple");
        after = std::this_thread::get_id();
        co_return result;
    };
    // Nothing runs yet: the worker has no thread until runner starts, so both coroutines are
    // queued by then.
    auto result = boost::asio::co_spawn(worker, hashing(), boost::asio::use_future);
    bool hash_done_when_ticked = true;
    auto ticker = [&]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer timer(worker);
        // Each wait needs a free worker to resume the ticker. If the hash held the worker, the
        // ticker could not get past this loop to open the gate.
        for (int i = 0; i < 3; ++i) {
            timer.expires_after(std::chrono::milliseconds(1));
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
        // A wait of zero only asks for the state. It must come before the gate opens, since the
        // hash may finish at any moment after that.
        hash_done_when_ticked =
            result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        gate.set_value();
    };
    boost::asio::co_spawn(worker, ticker(), boost::asio::detached);
    std::thread runner([&] { worker.run(); });
    // Read before join(), after which the thread object no longer has this id.
    const auto runner_id = runner.get_id();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // run() returns once both coroutines have ended. After the join, the variables they wrote can
    // be read here without a race.
    runner.join();

    auto hash = result.get();
    ASSERT_TRUE(hash.has_value());
    EXPECT_EQ(*hash, "iL8os5L7L+wcVI525aEmBBYuM8HyXOY16ofq03lpf5E=");
    EXPECT_FALSE(hash_done_when_ticked);
    EXPECT_EQ(before, runner_id);
    EXPECT_EQ(after, runner_id);  // the caller resumes on its own executor
}

}  // namespace
}  // namespace hw
