/*
 * Runs the account commands against a test server, an in-memory credential store and a data
 * folder, and compares three things: the reply, the requests that reached the server and the
 * commands posted to the core. The commands read the stored session, talk to the server and then
 * post SignIn or SignOut for the core to act on. The failure cases fix what must stay unchanged
 * when the server refuses, cannot be reached or has already acted before the local save fails.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server_fixture.hpp"
#include "store/atomic_file.hpp"

namespace hw {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Answer;
using testing::hash_of;
using testing::kinds;
using testing::ServerCommandTest;
using testing::session_of;

namespace fs = std::filesystem;

class Account : public ServerCommandTest {};

// Signing out twice or without a session is not an error: the reply is null and the core is still
// told.
TEST_F(Account, log_out_without_a_session_sends_nothing_and_still_signs_out) {
    Answer answer = call("log_out");
    ASSERT_TRUE(answer.ok);
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_THAT(server_.requests(), IsEmpty());
    EXPECT_THAT(kinds(posted()), ElementsAre("SignOut"));
}

TEST_F(Account, log_out_tells_the_server_and_leaves_the_session_to_the_core) {
    auto account = sign_in_as("Ann");
    ASSERT_TRUE(call("log_out").ok);
    auto sent = requests("POST /v1/logout");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].authorization, "Bearer " + account.token);
    EXPECT_THAT(kinds(posted()), ElementsAre("SignOut"));
    // The core clears the stored session when it signs out; the command does not.
    EXPECT_TRUE(stored_session());
}

TEST_F(Account, log_out_never_fails) {
    sign_in_as("Ann");
    // Three ways to fail follow: an error status, a dropped connection and a server that cannot be
    // reached. The user is signed out locally each time, so three SignOut commands are expected at
    // the end.
    server_.set_fault("POST /v1/logout", testing::reply_fault(500));
    EXPECT_TRUE(call("log_out").ok);
    server_.set_fault("POST /v1/logout", testing::drop_fault());
    EXPECT_TRUE(call("log_out").ok);
    // The command takes the server address from the stored session, so saving a changed copy is
    // enough to point it elsewhere.
    Session elsewhere = *stored_session();
    elsewhere.server = unreachable_server();
    ASSERT_TRUE(save_session(*vault_, data_dir(), elsewhere));
    EXPECT_TRUE(call("log_out").ok);
    EXPECT_THAT(kinds(posted()), ElementsAre("SignOut", "SignOut", "SignOut"));
}

TEST_F(Account, a_session_file_without_its_token_counts_as_signed_out) {
    sign_in_as("Ann");
    // Only the token is removed from the vault. The session file stays, which leaves half a
    // session behind.
    vault_->delete_token(vault_account(server_.url(), "Ann"));
    // One argument object serves all three commands, each with the keys it needs. The new password
    // has 10 characters, so the length check does not answer before the session check.
    for (const char* command : {"change_password", "regen_recovery_code", "delete_account"}) {
        Answer answer =
            call(command, R"({"oldPassword":"a","newPassword":"0123456789","password":"p"})");
        EXPECT_EQ(answer.text(), R"({"code":"not_signed_in","message":"You're not signed in"})")
            << command;
    }
    EXPECT_TRUE(call("log_out").ok);
    EXPECT_THAT(server_.requests(), IsEmpty());
    EXPECT_THAT(kinds(posted()), ElementsAre("SignOut"));
}

// Both calls are made without a session. Nine characters give the length error, and ten get past
// it to the session error, which shows the order of the two checks.
TEST_F(Account, change_password_checks_the_new_password_before_the_session) {
    Answer answer = call("change_password", R"({"oldPassword":"","newPassword":"123456789"})");
    EXPECT_EQ(answer.text(),
              R"({"code":"invalid_input","message":"Password must be at least 10 characters"})");
    answer = call("change_password", R"({"oldPassword":"","newPassword":"1234567890"})");
    EXPECT_EQ(answer.text(), R"({"code":"not_signed_in","message":"You're not signed in"})");
}

TEST_F(Account, change_password_stores_the_new_token_then_signs_the_core_in_with_it) {
    auto account = sign_in_as("Ann", "old");
    Answer answer = call("change_password", R"({"oldPassword":"old","newPassword":"new password"})");
    ASSERT_TRUE(answer.ok) << answer.text();
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_EQ(server_.password_hash_of(account.id), hash_of("Ann", "new password"));
    auto sent = requests("POST /v1/password");
    ASSERT_EQ(sent.size(), 1u);
    // The request carries hashes and never the passwords themselves. The comparison is on the
    // exact text, so it also fixes the order of the keys.
    EXPECT_EQ(sent[0].body, R"({"newHash":)" +
                                json::write_compact(json::Value(hash_of("Ann", "new password"))) +
                                R"(,"oldHash":)" +
                                json::write_compact(json::Value(hash_of("Ann", "old"))) + "}");

    auto session = stored_session();
    ASSERT_TRUE(session);
    // The server issues a new token with the change. Vault and file must hold it, or the next
    // start would use a token that no longer works.
    EXPECT_NE(session->token, account.token);
    EXPECT_EQ(session->user_id, account.id);
    auto commands = posted();
    ASSERT_THAT(kinds(commands), ElementsAre("SignIn"));
    // The core is handed the same session that was stored, so both go on with the same token.
    EXPECT_EQ(session_of(commands[0]), *session);
}

TEST_F(Account, change_password_refused_by_the_server_keeps_everything) {
    auto account = sign_in_as("Ann", "old");
    Answer answer = call("change_password", R"({"oldPassword":"bad","newPassword":"new password"})");
    EXPECT_EQ(answer.text(),
              R"({"code":"wrong_password","message":"That password is not right"})");
    // After a refusal the old token is still the valid one, so nothing is stored and the core
    // hears nothing.
    EXPECT_EQ(stored_session()->token, account.token);
    EXPECT_THAT(kinds(posted()), IsEmpty());

    // A success reply without the token is no success.
    server_.set_fault("POST /v1/password", testing::reply_fault(200, "{}"));
    answer = call("change_password", R"({"oldPassword":"old","newPassword":"new password"})");
    EXPECT_EQ(answer.text(), R"({"code":"network","message":"Can't reach the server"})");
    EXPECT_EQ(stored_session()->token, account.token);
    EXPECT_THAT(kinds(posted()), IsEmpty());
}

TEST_F(Account, change_password_hands_the_new_token_to_the_core_even_when_it_cannot_be_stored) {
    auto account = sign_in_as("Ann", "old");
    const std::string file_before = *read_file(data_dir() / "session.json");
    // Writing to the vault fails from here on. The server is not affected, so it will have changed
    // the password before the save is tried.
    vault_->set_failure(MemoryCredentialStore::Operation::set, "The keyring is locked");

    Answer answer = call("change_password", R"({"oldPassword":"old","newPassword":"new password"})");
    EXPECT_EQ(answer.text(),
              R"({"code":"storage","message":"Couldn't save to disk: The keyring is locked"})");
    // The file and the vault both keep their old content, so the two still belong together even
    // though the save failed.
    EXPECT_EQ(*read_file(data_dir() / "session.json"), file_before);
    EXPECT_EQ(vault_->peek(vault_account(server_.url(), "Ann")), account.token);

    // The server has replaced the old token; the engine gets the new one.
    auto commands = posted();
    ASSERT_THAT(kinds(commands), ElementsAre("SignIn"));
    const Session& handed = session_of(commands[0]);
    // The error reply alone would leave the running core with a token that has been replaced. The
    // new one therefore goes to it although the command fails.
    EXPECT_NE(handed.token, account.token);
    EXPECT_EQ(handed.user_id, account.id);
    EXPECT_EQ(handed.server, server_.url());
    EXPECT_EQ(server_.password_hash_of(account.id), hash_of("Ann", "new password"));
}

// A new recovery code does not touch the session, so there is nothing to tell the core.
TEST_F(Account, regen_recovery_code_returns_the_new_code_and_posts_nothing) {
    auto account = sign_in_as("Ann", "pw");
    Answer answer = call("regen_recovery_code", R"({"password":"pw"})");
    ASSERT_TRUE(answer.ok) << answer.text();
    const std::string code = server_.recovery_code_of(account.id);
    EXPECT_NE(code, account.recovery_code);
    EXPECT_EQ(answer.text(), R"({"recoveryCode":)" + json::write_compact(json::Value(code)) + "}");
    EXPECT_THAT(kinds(posted()), IsEmpty());

    // The reply is well-formed JSON but lacks the expected key, and so counts as no usable answer.
    server_.set_fault("POST /v1/recovery-code", testing::reply_fault(200, R"({"code":"x"})"));
    EXPECT_EQ(call("regen_recovery_code", R"({"password":"pw"})").text(),
              R"({"code":"network","message":"Can't reach the server"})");
}

TEST_F(Account, delete_account_signs_out_only_after_the_server_agreed) {
    auto account = sign_in_as("Ann", "pw");
    Answer wrong = call("delete_account", R"({"password":"nope"})");
    EXPECT_EQ(wrong.text(), R"({"code":"wrong_password","message":"That password is not right"})");
    EXPECT_THAT(kinds(posted()), IsEmpty());
    // The account was made as "Ann" and is found as "ann": the test server looks names up without
    // regard to case.
    EXPECT_TRUE(server_.user_id("ann"));

    Answer answer = call("delete_account", R"({"password":"pw"})");
    ASSERT_TRUE(answer.ok) << answer.text();
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_FALSE(server_.user_id("ann"));
    auto sent = requests("DELETE /v1/me");
    // The refused attempt reached the server too, so the successful request is the second one.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].authorization, "Bearer " + account.token);
    EXPECT_THAT(kinds(posted()), ElementsAre("SignOut"));
}

}  // namespace
}  // namespace hw
