// Runs against the desktop's real Secret Service (CI starts a D-Bus session with an unlocked
// gnome-keyring); skipped only where no session bus can be reached at all.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "store/secret_service_store.hpp"
#include "store/session.hpp"
#include "temp_dir.hpp"
#include "../environment_needed.hpp"

namespace hw {
namespace {

// Fills in the reason only when it returns false. GLib hands over ownership of both the error and
// the connection, so each is released here.
bool session_bus_reachable(std::string& why) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        why = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        return false;
    }
    g_object_unref(bus);
    return true;
}

// The process id and a random number keep parallel runs, and leftovers of earlier ones, apart in
// the real keyring. The text has the host/user form of a vault account, which the session test
// below relies on.
std::string unique_account() {
    std::random_device seed;
    return "store-test-" + std::to_string(::getpid()) + "-" + std::to_string(seed()) +
           ".invalid/tester";
}

class SecretServiceStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!session_bus_reachable(why)) {
            HW_SKIP_UNLESS_CI << "no D-Bus session bus, so no Secret Service to test against (" << why
                         << "); run under dbus-run-session with gnome-keyring unlocked";
        }
    }
    // GoogleTest runs this after a failed or skipped test too, so no entry stays in the keyring.
    // The result is dropped because the entry may already be gone.
    void TearDown() override { (void)store.delete_token(account); }

    SecretServiceStore store;
    const std::string account = unique_account();
};

TEST_F(SecretServiceStoreTest, StoresReplacesReadsAndDeletesOneToken) {
    auto absent = store.get_token(account);
    ASSERT_TRUE(absent) << absent.error();
    // A missing entry is a success holding no value, distinct from an error.
    EXPECT_EQ(*absent, std::nullopt);

    ASSERT_TRUE(store.set_token(account, "first-token"));
    ASSERT_TRUE(store.set_token(account, "second tökén"));
    EXPECT_EQ(store.get_token(account).value(), "second tökén");
    // Another account's entry is a separate item.
    EXPECT_EQ(store.get_token(account + "x").value(), std::nullopt);

    ASSERT_TRUE(store.delete_token(account));
    EXPECT_EQ(store.get_token(account).value(), std::nullopt);
    EXPECT_TRUE(store.delete_token(account)) << "deleting a missing entry succeeds";
}

TEST_F(SecretServiceStoreTest, SessionSurvivesWithItsTokenOnlyInTheVault) {
    testing::TempDir dir;
    // The host part of the account becomes the server, and "Tester" is lower-cased to "tester", so
    // the session's vault entry has exactly the fixture's account name. The last check and the
    // clean-up both depend on that.
    const Session session{"https://" + account.substr(0, account.find('/')), "Tester", "u-9",
                          "vault-only-token"};
    ASSERT_TRUE(save_session(store, dir.path(), session));
    EXPECT_EQ(testing::read_bytes(dir / "session.json").find("vault-only-token"),
              std::string::npos);

    SecretServiceStore fresh;  // nothing is kept between calls
    EXPECT_EQ(load_session(fresh, dir.path()), session);
    ASSERT_TRUE(clear_session(fresh, dir.path()));
    EXPECT_EQ(store.get_token(account).value(), std::nullopt);
}

}  // namespace
}  // namespace hw
