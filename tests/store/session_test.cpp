/*
 * Checks how a signed-in session is split between a JSON file and a credential vault, and put
 * together again. The file holds the server, user name and user id with an empty token; the vault
 * holds the token under an account name derived from server and user name. Loading and clearing
 * therefore read the file first to learn which entry to ask for. An in-memory vault that counts
 * calls and fails on request lets the tests check the order of steps and what each failure leaves
 * behind.
 */
#include "store/session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "store/memory_credential_store.hpp"
#include "temp_dir.hpp"

namespace hw {
namespace {

using Op = MemoryCredentialStore::Operation;
using ::testing::HasSubstr;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

TEST(VaultAccount, LowerCaseHostWithPortSlashAndUserName) {
    struct Case {
        std::string name;
        std::string server;
        std::string username;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"every part of a url", " HTTPS://User:Pw@Presence.Example.COM:8443/v1/x?q=1#frag ",
         "MixedUser", "presence.example.com:8443/mixeduser"},
        {"no scheme taken from the start", "Example.COM/path", "bob", "example.com/bob"},
        {"scheme separator found inside the query", "host.test/go?to=https://Other.TEST/x", "bob",
         "other.test/bob"},
        {"query before any slash", "https://Host.test?x=/y", "bob", "host.test/bob"},
        {"fragment cuts too", "https://Host.test#a/b", "bob", "host.test/bob"},
        {"last at sign wins", "https://a@b@Host.test", "bob", "host.test/bob"},
        {"user name keeps its blanks", "https://host.test", " Bob ", "host.test/ bob "},
        {"full unicode lower-casing", "https://ÉXAMPLE.test", "ΟΔΟΣ", "éxample.test/οδος"},
        {"empty server", "", "bob", "/bob"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vault_account(c.server, c.username), c.expected) << c.name;
}

class SessionStore : public ::testing::Test {
  protected:
    const Session alice{"https://presence.example.test", "Alice", "u-1", "secret-token"};
    // Must equal what vault_account makes of alice's server and user name, since the tests use it
    // to plant and inspect her entry directly.
    const std::string alice_account = "presence.example.test/alice";

    std::filesystem::path file() const { return dir / "session.json"; }
    // The exact bytes a save writes: two-space indent, fixed key order, no final newline. Values
    // are inserted without JSON escaping, so use it only with texts that need none.
    static std::string file_text(const Session& s) {
        return "{\n  \"server\": \"" + s.server + "\",\n  \"username\": \"" + s.username +
               "\",\n  \"user_id\": \"" + s.user_id + "\",\n  \"token\": \"" + s.token + "\"\n}";
    }
    Session without_token(Session s) const {
        s.token.clear();
        return s;
    }

    TempDir dir;
    MemoryCredentialStore vault;
};

TEST_F(SessionStore, SaveKeepsTheTokenInTheVaultOnly) {
    ASSERT_TRUE(save_session(vault, dir.path(), alice));
    // The token key stays in the file with an empty value; a file lacking the key would not read
    // back.
    EXPECT_EQ(read_bytes(file()), file_text(without_token(alice)));
    EXPECT_EQ(vault.peek(alice_account), "secret-token");
    EXPECT_FALSE(std::filesystem::exists(dir / "session.tmp"));
    EXPECT_EQ(load_session(vault, dir.path()), alice);
}

TEST_F(SessionStore, SaveMakesFolderAndFileOwnerOnly) {
    const auto folder = dir / "app";
    // With no mask, the modes checked below must come from the save itself. The old mask is
    // restored before the first assertion, because a failing ASSERT returns at once and would
    // leave later tests running with mask 0.
    const mode_t old_mask = ::umask(0);
    const bool saved = save_session(vault, folder, alice).has_value();
    ::umask(old_mask);
    ASSERT_TRUE(saved);
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(folder / "session.json").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(SessionStore, SaveCreatesTheFolder) {
    const auto folder = dir / "a" / "b";
    ASSERT_TRUE(save_session(vault, folder, alice));
    EXPECT_EQ(load_session(vault, folder), alice);
}

// The vault is written before the file. When it refuses bob's token, the file still describes
// alice, so no file names an account whose token was never stored.
TEST_F(SessionStore, SaveAfterAVaultFailureWritesNoFile) {
    write_bytes(file(), file_text(without_token(alice)));
    vault.set_failure(Op::set, "Platform secure storage failure: Windows error code 5");
    Session bob{"https://other.test", "bob", "u-2", "t2"};
    auto result = save_session(vault, dir.path(), bob);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Platform secure storage failure: Windows error code 5");
    // A vault failure carries only its message; the error code is left unset.
    EXPECT_FALSE(result.error().code);
    EXPECT_EQ(read_bytes(file()), file_text(without_token(alice)));
}

// The folder is made before the vault is called, so a save that cannot write its file leaves no
// stray token behind.
TEST_F(SessionStore, SaveIntoAFolderThatCannotBeMadeNeverCallsTheVault) {
    write_bytes(dir / "file", "x");
    EXPECT_FALSE(save_session(vault, dir / "file" / "sub", alice));
    EXPECT_EQ(vault.total_calls(), 0u);
}

// The account name comes from the file, so without one there is nothing to ask the vault for.
TEST_F(SessionStore, MissingFileIsSignedOutWithoutAVaultCall) {
    EXPECT_EQ(load_session(vault, dir.path()), std::nullopt);
    EXPECT_EQ(vault.total_calls(), 0u);
}

TEST_F(SessionStore, UnreadableFilesAreSignedOutAndLeftAlone) {
    // The entry is there to be found, so a signed-out result can only come from refusing the file.
    vault.put(alice_account, "secret-token");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"trailing text", file_text(without_token(alice)) + " x"},
        {"missing key", R"({"server": "s", "username": "u", "token": ""})"},
        {"value not a string", R"({"server": "s", "username": "u", "user_id": 5, "token": ""})"},
        {"null value", R"({"server": "s", "username": "u", "user_id": null, "token": ""})"},
        {"repeated key",
         R"({"server": "s", "server": "s", "username": "u", "user_id": "i", "token": ""})"},
        {"three strings", R"(["s", "u", "i"])"},
        {"not utf-8",
         "{\"server\": \"\xFF\", \"username\": \"u\", \"user_id\": \"i\", \"token\": \"\"}"},
        {"empty", ""},
    };
    for (const auto& [name, text] : files) {
        write_bytes(file(), text);
        EXPECT_EQ(load_session(vault, dir.path()), std::nullopt) << name;
        EXPECT_EQ(read_bytes(file()), text) << name;
    }
    // Checked once after the loop, so it covers all the files. Planting an entry with put does not
    // count as a call.
    EXPECT_EQ(vault.total_calls(), 0u);
}

TEST_F(SessionStore, FileFormsThatRead) {
    vault.put(alice_account, "secret-token");
    // The array form has no keys, so its order decides: server, user name, user id, token.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"keys in any order, unknown keys ignored",
         R"({"token": "", "extra": [1], "user_id": "u-1", "username": "Alice",
             "server": "https://presence.example.test"})"},
        {"array of four strings", R"(["https://presence.example.test", "Alice", "u-1", ""])"},
    };
    for (const auto& [name, text] : files) {
        write_bytes(file(), text);
        EXPECT_EQ(load_session(vault, dir.path()), alice) << name;
    }
}

TEST_F(SessionStore, VaultAnswersDecideWhetherSignedIn) {
    struct Case {
        std::string name;
        std::optional<std::string> entry;
        std::optional<std::string> failure;
        std::optional<Session> expected;
        // Exact text expected on standard error. A missing or empty entry is an ordinary
        // signed-out state and prints nothing; only a vault error is reported.
        std::string diagnostic;
    };
    const std::vector<Case> cases = {
        {"token in the vault", "secret-token", std::nullopt, alice, ""},
        {"no entry", std::nullopt, std::nullopt, std::nullopt, ""},
        {"empty entry", "", std::nullopt, std::nullopt, ""},
        {"vault error", "secret-token", "Secret Service: locked", std::nullopt,
         "[session] could not read the stored credential: Secret Service: locked\n"},
    };
    for (const auto& c : cases) {
        // A new vault for each case keeps entries, failures and call counts from carrying over.
        MemoryCredentialStore store;
        if (c.entry) store.put(alice_account, *c.entry);
        if (c.failure) store.set_failure(Op::get, *c.failure);
        write_bytes(file(), file_text(without_token(alice)));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(load_session(store, dir.path()), c.expected) << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.diagnostic) << c.name;
        EXPECT_EQ(read_bytes(file()), file_text(without_token(alice))) << c.name;
        // A file with an empty token has nothing to move, so loading it must not write to the
        // vault.
        EXPECT_EQ(store.calls(Op::set), 0u) << c.name;
    }
}

// Loading a file that still holds a token stores it in the vault and then rewrites the file with
// an empty one. The second load gets the same session from the vault alone.
TEST_F(SessionStore, TokenInAnOlderFileMovesIntoTheVault) {
    write_bytes(file(), file_text(alice));
    EXPECT_EQ(load_session(vault, dir.path()), alice);
    EXPECT_EQ(vault.peek(alice_account), "secret-token");
    EXPECT_EQ(read_bytes(file()), file_text(without_token(alice)));
    EXPECT_EQ(load_session(vault, dir.path()), alice);
}

// The file is the only place holding the token when the vault refuses it, so blanking the file
// would lose the sign-in. The session is still returned, with the token from the file, and the
// failure goes to standard error.
TEST_F(SessionStore, FailedMoveKeepsTheFileAndStillSignsIn) {
    write_bytes(file(), file_text(alice));
    vault.set_failure(Op::set, "Secret Service: no keyring");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_session(vault, dir.path()), alice);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[session] could not move the token into the credential vault: "
              "Secret Service: no keyring\n");
    EXPECT_EQ(read_bytes(file()), file_text(alice));
    EXPECT_EQ(vault.peek(alice_account), std::nullopt);
}

// Only the account named in the file is cleared; bob's entry shows that the rest of the vault is
// untouched.
TEST_F(SessionStore, ClearRemovesTheNamedAccountsEntryAndTheFile) {
    vault.put("other.test/bob", "bob-token");
    ASSERT_TRUE(save_session(vault, dir.path(), alice));
    ASSERT_TRUE(clear_session(vault, dir.path()));
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(vault.peek(alice_account), std::nullopt);
    EXPECT_EQ(vault.peek("other.test/bob"), "bob-token");
    EXPECT_EQ(load_session(vault, dir.path()), std::nullopt);
}

TEST_F(SessionStore, ClearWithoutAFileSucceedsWithoutTheVault) {
    EXPECT_TRUE(clear_session(vault, dir.path()));
    EXPECT_EQ(vault.total_calls(), 0u);
}

// No account can be read from this file, so alice's entry stays although the file is removed.
TEST_F(SessionStore, ClearOfAnUnreadableFileRemovesItAndLeavesTheVault) {
    vault.put(alice_account, "secret-token");
    write_bytes(file(), "{ not json");
    EXPECT_TRUE(clear_session(vault, dir.path()));
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(vault.total_calls(), 0u);
    EXPECT_EQ(vault.peek(alice_account), "secret-token");
}

// A vault failure does not stop the removal: the file goes, so the user is signed out, and the
// vault's error is still returned.
TEST_F(SessionStore, ClearReportsAVaultFailureButStillRemovesTheFile) {
    ASSERT_TRUE(save_session(vault, dir.path(), alice));
    vault.set_failure(Op::remove, "Couldn't access platform secure storage: locked");
    auto result = clear_session(vault, dir.path());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Couldn't access platform secure storage: locked");
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SessionStore, ClearReportsAFileThatCannotBeRemoved) {
    // A non-empty directory in the file's place can be neither read as a session nor removed as a
    // file. Unlike a vault failure, this error carries a system code.
    std::filesystem::create_directories(file() / "inside");
    auto result = clear_session(vault, dir.path());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().code);
    EXPECT_EQ(vault.total_calls(), 0u);
}

// Both users share a host, but their entries are keyed by host and user name, so saving bob
// replaces the file and leaves alice's token in the vault.
TEST_F(SessionStore, SignInOverAnotherAccountLeavesTheEarlierEntry) {
    ASSERT_TRUE(save_session(vault, dir.path(), alice));
    const Session bob{"https://presence.example.test", "Bob", "u-2", "bob-token"};
    ASSERT_TRUE(save_session(vault, dir.path(), bob));
    EXPECT_EQ(load_session(vault, dir.path()), bob);
    EXPECT_EQ(vault.peek(alice_account), "secret-token");
    EXPECT_THAT(read_bytes(file()), HasSubstr("\"token\": \"\""));
}

}  // namespace
}  // namespace hw
