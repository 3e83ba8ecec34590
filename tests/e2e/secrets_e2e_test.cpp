// The whole program and what it does with the user's secrets: no freed heap block holds
// the password, its hash or the session token, and a look-alike server address reaches
// nobody.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "model/json_write.hpp"
#include "net/password_hash.hpp"
#include "program_fixture.hpp"

namespace hw::e2e {
namespace {

// Builds the body of a script for page->eval: for log_out with "{}" the request handed to
// host_request is {"op":"invoke","cmd":"log_out","args":{}}. Both parameters are pasted in
// unescaped, so command must need no escaping and args_json must already be valid JSON.
std::string invoke_script(const std::string& command, const std::string& args_json) {
    return "return " +
           host_request(R"({"op":"invoke","cmd":")" + command + R"(","args":)" + args_json + "}") +
           ";";
}

// The literals carry no quotes around the three values: append_string has to write them, which
// also lets a look-alike host or a password with spaces go in as it is.
std::string account_args(const std::string& server, const std::string& username,
                         const std::string& password) {
    std::string args = R"({"server":)";
    json::append_string(args, server);
    args += R"(,"username":)";
    json::append_string(args, username);
    args += R"(,"password":)";
    json::append_string(args, password);
    return args + "}";
}

// The order of the tests matters: a failed eval, then an answer without "ok", end the expression
// before anything is dereferenced.
bool answered_ok(const std::expected<json::Value, std::string>& answer) {
    return answer && answer->find("ok") && answer->find("ok")->as_bool();
}

// A file that can't be opened gives an empty string, which the caller sees as a report without its
// first line.
std::string text_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Signal 0 delivers nothing and only asks whether the pid still exists, so this works for a
// process that is not the test's child. A process that has exited but has not been reaped still
// counts as running.
bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (::kill(pid, 0) != 0) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class SecretsTest : public ::testing::Test, public ProgramFixture {};

// Sign-in, log-out and the dashboard's close under a free() hook that searches every block
// given back to the heap, in both programs.
TEST_F(SecretsTest, no_freed_block_holds_the_password_its_hash_or_the_token) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer owns free() itself: no preloaded hook can stand in front of it";
#endif
    const std::string username = "victim";
    const std::string password = "correct horse battery staple";
    // The account is created with this very value, and it is also written out below as secret 1.
    const auto hash = hash_password(username, password);
    ASSERT_TRUE(hash) << hash.error();
    const auto account = server().create_account(username, *hash);
    ASSERT_TRUE(account);
    // The log-in hands out the account's known token, so the hook can look for it.
    test::RestFault login;
    login.status = 200;
    login.body = R"({"token":")" + account->token + R"(","user":{"id":")" + account->id +
                 R"(","username":"victim","displayName":"victim"}})";
    server().set_fault("POST /v1/login", login);

    // This is a prefix and not a file: the reports read at the end have names that start with
    // "freed.".
    const std::filesystem::path report = root() / "freed";
    ::setenv("LD_PRELOAD", HW_FREE_SCAN_LIBRARY, 1);
    const std::filesystem::path secrets = root() / "secrets";
    // One secret per line, in the order that the failure message numbers 0, 1 and 2. The temporary
    // stream closes at the end of the statement, so the file is complete before the program
    // starts.
    std::ofstream(secrets) << password << "\n" << *hash << "\n" << account->token << "\n";
    ::setenv("HW_FREE_SCAN_SECRETS", secrets.c_str(), 1);
    ::setenv("HW_FREE_SCAN_REPORT", report.c_str(), 1);
    // The three variables are set just around this call, so processes the test starts later don't
    // inherit the hook.
    const pid_t program = launch();
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("HW_FREE_SCAN_SECRETS");
    ::unsetenv("HW_FREE_SCAN_REPORT");

    auto page = next_page();
    ASSERT_TRUE(page) << program_log();
    ASSERT_TRUE(page->wait_for("window.__hw !== undefined"));
    auto logged_in =
        page->eval(invoke_script("log_in", account_args(server().url(), username, password)), 60s);
    ASSERT_TRUE(answered_ok(logged_in)) << (logged_in ? json::write_compact(*logged_in)
                                                      : logged_in.error());
    // Logging out before the WebSocket is up would end a session that had never used its
    // connection.
    ASSERT_TRUE(server().ws_wait_connections(1, {}, 30s));
    auto logged_out = page->eval(invoke_script("log_out", "{}"), 30s);
    ASSERT_TRUE(answered_ok(logged_out))
        << (logged_out ? json::write_compact(*logged_out) : logged_out.error());

    (void)page->eval(R"(window.webkit.messageHandlers.hw.postMessage({op: "invoke", cmd: "close_dashboard", args: {}});
                        return true;)");
    // The pid has to be read before reset() drops the page it comes from.
    const pid_t dashboard = page->pid();
    page.reset();
    // Both programs must be gone before the reports are read, or blocks freed during their
    // shutdown could be left out.
    ASSERT_TRUE(ended_within(dashboard, 30s));
    ::kill(program, SIGTERM);
    ASSERT_EQ(wait_exit(program, 30s), 0);

    std::size_t watched = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root())) {
        if (!entry.path().filename().string().starts_with("freed.")) continue;
        const std::string lines = text_of(entry.path());
        // A report counts once its first line is there; any text after that line makes the
        // comparison below fail.
        if (!lines.starts_with("watching\n")) continue;
        ++watched;
        EXPECT_EQ(lines, "watching\n")
            << entry.path().filename() << " (secret 0: the password, 1: its hash, 2: the token)";
    }
    // Without this count the test would pass when the hook was never loaded, as the loop would
    // then find nothing to compare.
    EXPECT_EQ(watched, 2u) << "the hook watched the tray program and the dashboard program";
}

// A full-width "＠" makes the host look like a name of its own; it must not become the
// loopback server's address on the way. The page's own bridge makes the call.
TEST_F(SecretsTest, a_sign_up_to_a_look_alike_address_reaches_nobody) {
    launch();
    auto page = next_page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->wait_for("window.__hw !== undefined"));
    // The bytes EF BC A0 are the full-width sign in UTF-8. The literal is split because a hex
    // escape takes in all hex digits that follow, and "\xa0127" would be read as one escape. The
    // port is the test server's own, so an address folded to a plain "@" would really arrive
    // there.
    const std::string look_alike = "http://presence.good.invalid\xef\xbc\xa0" "127.0.0.1:" +
                                   std::to_string(server().port());
    auto signed_up = page->eval(
        invoke_script("sign_up", account_args(look_alike, "victim", "correct horse battery")), 60s);
    // The call itself has to succeed: the refusal travels inside the answer, as ok = false with an
    // error object.
    ASSERT_TRUE(signed_up) << signed_up.error();
    ASSERT_TRUE(signed_up->find("ok") && signed_up->find("error"));
    EXPECT_FALSE(signed_up->find("ok")->as_bool());
    EXPECT_EQ(json::write_compact(*signed_up->find("error")),
              R"({"message":"Can't reach the server","code":"network"})");
    // Zero accepted connections is stronger than zero requests: the program did not even connect.
    EXPECT_EQ(server().connections_accepted(), 0u);
    EXPECT_TRUE(server().requests().empty());
}

}  // namespace
}  // namespace hw::e2e
