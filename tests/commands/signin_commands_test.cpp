/*
 * Runs sign-up, log-in, recovery and the server check against a test server on loopback, then
 * compares the answer, the requests received, the stored session and settings, and the commands
 * posted to the core. A sign-in goes through fixed steps: check the arguments, call the server,
 * store the session, save the settings, then post `Settings` and `SignIn`. A failing step ends the
 * run, so later steps leave no trace, but earlier ones are not undone. The server check shares the
 * connection code path only as far as its one request and stores nothing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/server_commands.hpp"
#include "server_fixture.hpp"
#include "store/atomic_file.hpp"
#include "store/settings.hpp"

namespace hw {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Answer;
using testing::hash_of;
using testing::kinds;
using testing::ServerCommandTest;
using testing::session_of;
using testing::settings_in;

namespace fs = std::filesystem;

// Quotes and escapes the text, so that it can be placed in arguments and expected answers whatever
// characters it holds.
std::string json_text(const std::string& text) { return json::write_compact(json::Value(text)); }

std::string sign_in_args(const std::string& server, const std::string& username,
                         const std::string& password) {
    return R"({"server":)" + json_text(server) + R"(,"username":)" + json_text(username) +
           R"(,"password":)" + json_text(password) + "}";
}

class SignIn : public ServerCommandTest {};

TEST_F(SignIn, sign_up_stores_the_session_and_server_then_posts_settings_before_sign_in) {
    // Trailing slashes are not part of the stored address.
    Answer answer = call("sign_up", sign_in_args(server_.url() + "//", "Ann", "correct horse"));
    ASSERT_TRUE(answer.ok) << answer.text();

    // The account was made as `Ann` and is found as `ann`: the test server ignores case when it
    // looks up a name.
    auto id = server_.user_id("ann");
    ASSERT_TRUE(id);
    EXPECT_EQ(answer.text(), R"({"recoveryCode":)" + json_text(server_.recovery_code_of(*id)) + "}");
    // Only the hash of the password left the process.
    EXPECT_EQ(server_.password_hash_of(*id), hash_of("Ann", "correct horse"));
    auto sent = requests("POST /v1/signup");
    ASSERT_EQ(sent.size(), 1u);
    // The hash matching on the server does not rule out that the password was sent beside it, so
    // the body is searched as well.
    EXPECT_EQ(sent[0].body.find("correct horse"), std::string::npos);

    auto session = stored_session();
    ASSERT_TRUE(session);
    // The address was given with two slashes at its end. The session and the settings must both
    // hold it without them.
    EXPECT_EQ(session->server, server_.url());
    EXPECT_EQ(session->username, "Ann");
    EXPECT_EQ(session->user_id, *id);
    EXPECT_FALSE(session->token.empty());
    EXPECT_EQ(load_settings(data_dir()).serverUrl, server_.url());

    auto commands = posted();
    // ElementsAre also checks the order: the settings with the new server come before the session
    // that uses it.
    ASSERT_THAT(kinds(commands), ElementsAre("Settings", "SignIn"));
    EXPECT_EQ(settings_in(commands[0]), load_settings(data_dir()));
    EXPECT_EQ(session_of(commands[1]), *session);
}

TEST_F(SignIn, completion_trims_the_server_and_removes_every_trailing_slash) {
    // The reply has no recovery code and is still completed: asking for one is left to the
    // commands that need it.
    AuthResp reply{"tok", User{"u1", "Ann", "Ann"}, std::nullopt};
    auto session = complete_sign_in(*ctx_, " \u00a0https://p.example/x//\t", reply);
    ASSERT_TRUE(session);
    EXPECT_EQ(*session, (Session{"https://p.example/x", "Ann", "u1", "tok"}));
    EXPECT_EQ(stored_session(), *session);
    EXPECT_EQ(load_settings(data_dir()).serverUrl, "https://p.example/x");
    auto commands = posted();
    ASSERT_THAT(kinds(commands), ElementsAre("Settings", "SignIn"));
    EXPECT_EQ(settings_in(commands[0]).serverUrl, "https://p.example/x");
    EXPECT_EQ(session_of(commands[1]), *session);

    // A text of slashes only leaves an empty server.
    EXPECT_EQ(complete_sign_in(*ctx_, "///", reply)->server, "");
}

TEST_F(SignIn, log_in_takes_the_user_name_as_the_server_spells_it) {
    // The account is spelled `Bob`, but its hash is made with `bob`, the name as typed in the call
    // below, because the program hashes before it has seen the server's spelling.
    server_.create_account("Bob", hash_of("bob", "x"));
    // One character is enough: the account exists already.
    Answer answer = call("log_in", sign_in_args(server_.url() + "/", "bob", "x"));
    ASSERT_TRUE(answer.ok) << answer.text();
    EXPECT_TRUE(answer.value.is_null());

    auto session = stored_session();
    ASSERT_TRUE(session);
    // The name comes from the server's reply, not from the arguments.
    EXPECT_EQ(session->username, "Bob");
    EXPECT_EQ(session->server, server_.url());
    auto sent = requests("POST /v1/login");
    ASSERT_EQ(sent.size(), 1u);
    // The exact body is compared, so an extra field would be noticed. Its keys stand in
    // alphabetical order, and the name is sent as typed.
    EXPECT_EQ(sent[0].body, R"({"deviceName":"Hearthwick","passwordHash":)" +
                                json_text(hash_of("bob", "x")) + R"(,"username":"bob"})");
    EXPECT_TRUE(sent[0].authorization.empty());
    EXPECT_THAT(kinds(posted()), ElementsAre("Settings", "SignIn"));
}

TEST_F(SignIn, log_in_hashes_and_sends_the_user_name_with_its_blank) {
    // Unlike the server address, the user name is not trimmed: the blank belongs to the name in
    // the hash, in the request and in the stored session.
    server_.create_account("bob ", hash_of("bob ", "pw"));
    ASSERT_TRUE(call("log_in", sign_in_args(server_.url(), "bob ", "pw")).ok);
    EXPECT_EQ(stored_session()->username, "bob ");
}

TEST_F(SignIn, recover_sets_the_new_password_and_returns_the_new_code) {
    auto account = server_.create_account("Cy", hash_of("Cy", "old password"));
    ASSERT_TRUE(account);
    Answer answer = call("recover", R"({"server":)" + json_text(server_.url()) +
                                        R"(,"username":"cy","recoveryCode":)" +
                                        json_text(account->recovery_code) +
                                        R"(,"newPassword":"new password!"})");
    ASSERT_TRUE(answer.ok) << answer.text();
    const std::string code = server_.recovery_code_of(account->id);
    // Recovery uses the old code up: the server issues another one, and the answer must hold that
    // one.
    EXPECT_NE(code, account->recovery_code);
    EXPECT_EQ(answer.text(), R"({"recoveryCode":)" + json_text(code) + "}");
    // The new hash is made with `cy` as typed, while the session below takes `Cy` from the reply.
    EXPECT_EQ(server_.password_hash_of(account->id), hash_of("cy", "new password!"));
    EXPECT_EQ(stored_session()->username, "Cy");
    EXPECT_THAT(kinds(posted()), ElementsAre("Settings", "SignIn"));
}

struct Refusal {
    // Becomes the end of the test's name, so it must be unique in the list and hold only letters,
    // digits and underscores.
    const char* what;
    std::string command;
    std::string args;       // SERVER stands for the test server's address
    std::string expected;   // the whole answer
};

class SignInRefused : public ServerCommandTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SignInRefused, stores_nothing_and_posts_nothing) {
    // The cases need an account to collide with or to fail against. They write its name as `taken`
    // or `TAKEN`, which the server treats as the same.
    server_.create_account("Taken", hash_of("Taken", "right password"));
    server_.clear_requests();
    std::string args = GetParam().args;
    // The server's port is not known when the list of cases is built, so the address is filled in
    // here. Only the first SERVER, six characters long, is replaced; arguments without it are used
    // as they are.
    if (auto at = args.find("SERVER"); at != std::string::npos) {
        args.replace(at, 6, server_.url());
    }
    Answer answer = call(GetParam().command, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text(), GetParam().expected);
    EXPECT_FALSE(stored_session());
    EXPECT_FALSE(fs::exists(data_dir() / "settings.json"));
    // The vault is looked at directly, since an entry left there without its session file need not
    // show up as a stored session.
    EXPECT_THAT(vault_->entries(), IsEmpty());
    EXPECT_THAT(kinds(posted()), IsEmpty());
}

// Sign-up and recovery want ten characters: 123456789 has nine and is refused, while 0123456789
// has ten and gets as far as the server, which then gives its own reason. The missing argument is
// expected as a quoted JSON string, not as an object with a code.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignInRefused,
    ::testing::Values(
        Refusal{"short_password_before_any_traffic", "sign_up",
                R"({"server":"SERVER","username":"A","password":"123456789"})",
                R"({"code":"invalid_input","message":"Password must be at least 10 characters"})"},
        Refusal{"short_new_password", "recover",
                R"({"server":"SERVER","username":"A","recoveryCode":"c","newPassword":"short"})",
                R"({"code":"invalid_input","message":"Password must be at least 10 characters"})"},
        Refusal{"server_error_passed_on", "log_in",
                R"({"server":"SERVER","username":"taken","password":"wrong password"})",
                R"({"code":"invalid_credentials","message":"Wrong user name or password"})"},
        Refusal{"name_taken", "sign_up",
                R"({"server":"SERVER","username":"TAKEN","password":"0123456789"})",
                R"({"code":"username_taken","message":"That user name is taken"})"},
        Refusal{"recovery_code_rejected", "recover",
                R"({"server":"SERVER","username":"taken","recoveryCode":"nope",)"
                R"("newPassword":"0123456789"})",
                R"({"code":"invalid_recovery_code","message":"That recovery code is not valid"})"},
        Refusal{"missing_argument_from_the_task", "log_in",
                R"({"server":"SERVER","password":"x"})",
                R"("invalid args `username` for command `log_in`: command log_in missing )"
                R"(required key username")"},
        Refusal{"unusable_server_text", "sign_up",
                R"({"server":"not a url","username":"A","password":"0123456789"})",
                R"({"code":"network","message":"Can't reach the server"})"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(SignIn, refusals_before_the_call_send_nothing) {
    // Nine characters, and below a missing user name: both are found before any connection is
    // made, so the server has recorded no request on any route.
    call("sign_up", sign_in_args(server_.url(), "A", "123456789"));
    call("log_in", R"({"server":")" + server_.url() + R"(","password":"x"})");
    EXPECT_THAT(server_.requests(), IsEmpty());
}

TEST_F(SignIn, ten_characters_outside_the_basic_plane_are_long_enough) {
    std::string keys;
    // Each round adds one character of four bytes. The password ends up with 40 bytes but just ten
    // characters, which is exactly the minimum.
    for (int i = 0; i < 10; ++i) keys += "\xF0\x9F\x94\x91";
    ASSERT_TRUE(call("sign_up", sign_in_args(server_.url(), "Dee", keys)).ok);
}

TEST_F(SignIn, an_unreachable_server_answers_network) {
    // A refused connection gives the same answer as an address that cannot be parsed.
    Answer answer = call("log_in", sign_in_args(unreachable_server(), "a", "b"));
    EXPECT_EQ(answer.text(), R"({"code":"network","message":"Can't reach the server"})");
    EXPECT_THAT(kinds(posted()), IsEmpty());
}

TEST_F(SignIn, an_unreadable_error_reply_answers_with_the_status) {
    // The server's own code and message are passed on only if the body can be read as an error.
    // This one is HTML, so both are made from the status, 500 giving `http_500`.
    server_.set_fault("POST /v1/login", testing::reply_fault(500, "<html>oops</html>", "text/html"));
    Answer answer = call("log_in", sign_in_args(server_.url(), "a", "b"));
    EXPECT_EQ(answer.text(), R"({"code":"http_500","message":"Server returned HTTP 500"})");
}

TEST_F(SignIn, a_reply_without_recovery_code_stores_nothing) {
    // The reply has a token and a user and would do for a log-in. Sign-up must look for the code
    // before it stores anything, or the user would be signed in without ever having been shown
    // one.
    server_.set_fault("POST /v1/signup",
                      testing::reply_fault(200, R"({"token":"t1","user":{"id":"u9","username":)"
                                              R"("Ann","displayName":"Ann"}})"));
    Answer answer = call("sign_up", sign_in_args(server_.url(), "Ann", "0123456789"));
    EXPECT_EQ(answer.text(),
              R"({"code":"bad_response","message":"The server did not return a recovery code"})");
    EXPECT_FALSE(stored_session());
    EXPECT_THAT(vault_->entries(), IsEmpty());
    EXPECT_THAT(kinds(posted()), IsEmpty());

    // For recovery the key is present but null, which counts the same as missing.
    server_.set_fault("POST /v1/recover",
                      testing::reply_fault(200, R"({"token":"t1","recoveryCode":null,"user":)"
                                              R"({"id":"u9","username":"Ann","displayName":"A"}})"));
    answer = call("recover", R"({"server":")" + server_.url() +
                                 R"(","username":"Ann","recoveryCode":"c","newPassword":"0123456789"})");
    EXPECT_EQ(answer.text(),
              R"({"code":"bad_response","message":"The server did not return a recovery code"})");
    EXPECT_FALSE(stored_session());
}

TEST_F(SignIn, an_empty_recovery_code_is_passed_on) {
    // Only a missing or null code is an error. An empty text is a value like any other, so the
    // session is stored and the text handed on.
    server_.set_fault("POST /v1/signup",
                      testing::reply_fault(200, R"({"token":"t1","recoveryCode":"","user":)"
                                              R"({"id":"u9","username":"Ann","displayName":"A"}})"));
    Answer answer = call("sign_up", sign_in_args(server_.url(), "Ann", "0123456789"));
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.text(), R"({"recoveryCode":""})");
    EXPECT_EQ(stored_session()->token, "t1");
}

TEST_F(SignIn, a_vault_failure_answers_storage_and_posts_nothing) {
    // The token goes into the vault before any file is written, so neither file exists after this
    // failure. The server has already answered by then, and its new account is not taken back.
    vault_->set_failure(MemoryCredentialStore::Operation::set, "The keyring is locked");
    Answer answer = call("sign_up", sign_in_args(server_.url(), "Ann", "0123456789"));
    EXPECT_EQ(answer.text(),
              R"({"code":"storage","message":"Couldn't save to disk: The keyring is locked"})");
    EXPECT_FALSE(fs::exists(data_dir() / "session.json"));
    EXPECT_FALSE(fs::exists(data_dir() / "settings.json"));
    EXPECT_THAT(kinds(posted()), IsEmpty());
    // The server made the account all the same.
    EXPECT_TRUE(server_.user_id("ann"));
}

TEST_F(SignIn, a_settings_failure_keeps_the_session_for_the_next_start) {
    fs::create_directories(data_dir());
    // This save can leave a lock file behind. It has to go before a folder of the same name can be
    // made, since create_directories fails where a plain file stands.
    ASSERT_TRUE(write_atomic(data_dir() / "settings.json",
                             R"({"serverUrl":"https://old.example","deviceId":"d"})"));
    // The atomic write's lock file cannot be opened.
    fs::remove(data_dir() / "settings.json.lock");
    fs::create_directories(data_dir() / "settings.json.lock" / "x");
    server_.create_account("Bob", hash_of("Bob", "pw"));

    Answer answer = call("log_in", sign_in_args(server_.url(), "Bob", "pw"));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(*answer.value.find("code"), json::Value("storage"));
    EXPECT_TRUE(answer.value.find("message")->as_string().starts_with("Couldn't save to disk: "));
    // The session was saved before the settings and is not rolled back. It names the new server,
    // while the settings still name the old one.
    EXPECT_TRUE(stored_session());
    EXPECT_EQ(load_settings(data_dir()).serverUrl, "https://old.example");
    EXPECT_THAT(kinds(posted()), IsEmpty());
}

TEST_F(SignIn, an_unresolvable_folder_answers_storage_after_the_call) {
    host_->set_app_data_dir(std::unexpected(std::string("no folder")));
    server_.create_account("Bob", hash_of("Bob", "pw"));
    Answer answer = call("log_in", sign_in_args(server_.url(), "Bob", "pw"));
    EXPECT_EQ(answer.text(), R"({"code":"storage","message":"Couldn't save to disk: no folder"})");
    // The folder is asked for only when there is something to store, so the log-in has already
    // reached the server when the error appears.
    EXPECT_EQ(requests("POST /v1/login").size(), 1u);
    EXPECT_THAT(kinds(posted()), IsEmpty());
}

class CheckServer : public ServerCommandTest {};

TEST_F(CheckServer, checks_the_trimmed_address_without_a_token_and_stores_nothing) {
    // The address sent is a blank, the server's address, a slash and another blank; the request
    // arrives only if these are removed.
    Answer answer = call("check_server", R"({"url":" )" + server_.url() + R"(/ "})");
    ASSERT_TRUE(answer.ok) << answer.text();
    EXPECT_TRUE(answer.value.is_null());
    auto sent = requests("GET /v1/health");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].authorization.empty());
    // Not even the folder is created, so a check leaves no trace on disk.
    EXPECT_FALSE(fs::exists(data_dir()));
    EXPECT_THAT(kinds(posted()), IsEmpty());
}

TEST_F(CheckServer, an_empty_success_body_is_success) {
    // A 204 reply has no body to read, and that is no failure. A body that is present must be
    // readable, as the plain `OK` in the next test shows.
    server_.set_fault("GET /v1/health", testing::reply_fault(204));
    EXPECT_TRUE(call("check_server", R"({"url":")" + server_.url() + R"("})").ok);
}

// An error status, an unreadable success body, a closed port and an empty address all give the
// same answer. The code `x` in the 404 body is not passed on, unlike in the sign-in commands, and
// the message says "that server" instead of "the server".
TEST_F(CheckServer, every_failure_is_one_error) {
    const std::string expected = R"({"code":"network","message":"Can't reach that server"})";
    server_.set_fault("GET /v1/health", testing::reply_fault(404, R"({"error":{"code":"x"}})"));
    EXPECT_EQ(call("check_server", R"({"url":")" + server_.url() + R"("})").text(), expected);
    server_.set_fault("GET /v1/health", testing::reply_fault(200, "OK", "text/plain"));
    EXPECT_EQ(call("check_server", R"({"url":")" + server_.url() + R"("})").text(), expected);
    EXPECT_EQ(call("check_server", R"({"url":")" + unreachable_server() + R"("})").text(), expected);
    EXPECT_EQ(call("check_server", R"({"url":""})").text(), expected);
}

TEST_F(CheckServer, https_needs_a_trusted_certificate) {
    test::TestServerOptions options;
    options.tls = true;
    test::TestServer secure(options);
    const std::string args = R"({"url":")" + secure.url() + R"("})";
    // The certificate comes from the test server's own authority, which the program does not know
    // yet, so the check fails.
    EXPECT_EQ(call("check_server", args).text(),
              R"({"code":"network","message":"Can't reach that server"})");
    // The roots are taken from the context at each call, so the same address works on the second
    // try.
    ctx_->tls_roots_pem = secure.ca_pem();
    Answer answer = call("check_server", args);
    EXPECT_TRUE(answer.ok) << answer.text();
    // One request for two checks: the first connection ended in the TLS handshake, before any HTTP
    // request was sent.
    EXPECT_EQ(secure.requests().size(), 1u);
}

}  // namespace
}  // namespace hw
