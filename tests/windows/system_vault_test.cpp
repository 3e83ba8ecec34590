#include "platform/windows/system_vault.hpp"

#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include "platform/windows/credential_rules.hpp"

namespace hw {
namespace {

using Read = std::expected<std::optional<std::string>, std::string>;
Read found(const std::string& token) { return Read(token); }
Read missing() { return Read(std::optional<std::string>()); }
Read failed(const std::string& text) { return Read(std::unexpect, text); }

// Every test uses its own account: the tests share one Wine prefix and run in parallel.
class Vault : public ::testing::Test {
protected:
    void SetUp() override {
        account = std::string("server.test:8443/") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        (void)vault.delete_token(account);
    }
    void TearDown() override { (void)vault.delete_token(account); }

    // Writes a credential by hand, as another program (or a damaged store) might.
    void write_raw(const std::vector<BYTE>& blob) {
        std::wstring target = to_wide(vault::target_name(account));
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.data();
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.CredentialBlob = const_cast<BYTE*>(blob.data());
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
    }

    static std::wstring to_wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

    SystemVault system_vault;
    CredentialStore& vault = system_vault;  // used as the session store uses it
    std::string account;
};

TEST_F(Vault, stores_replaces_and_deletes_a_token) {
    EXPECT_EQ(vault.get_token(account), missing());
    ASSERT_TRUE(vault.set_token(account, "first-token"));
    EXPECT_EQ(vault.get_token(account), found("first-token"));
    ASSERT_TRUE(vault.set_token(account, "second \xE2\x9C\x93 \xF0\x9F\x8E\xAE"));
    EXPECT_EQ(vault.get_token(account), found("second \xE2\x9C\x93 \xF0\x9F\x8E\xAE"));
    ASSERT_TRUE(vault.delete_token(account));
    EXPECT_EQ(vault.get_token(account), missing());
    EXPECT_TRUE(vault.delete_token(account));  // nothing left: still a success
}

TEST_F(Vault, an_empty_token_reads_back_as_empty_not_as_missing) {
    ASSERT_TRUE(vault.set_token(account, ""));
    EXPECT_EQ(vault.get_token(account), found(""));
}

TEST_F(Vault, credential_fields_are_the_ones_later_versions_look_for) {
    ASSERT_TRUE(vault.set_token(account, "t\xC3\xA9"));  // "té"
    const std::wstring target = to_wide(account + ".hearthwick");
    PCREDENTIALW credential = nullptr;
    ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) << GetLastError();
    EXPECT_EQ(credential->Type, DWORD(CRED_TYPE_GENERIC));
    EXPECT_EQ(std::wstring(credential->TargetName), target);
    ASSERT_NE(credential->UserName, nullptr);
    EXPECT_EQ(std::wstring(credential->UserName), to_wide(account));
    EXPECT_EQ(credential->Persist, DWORD(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(credential->AttributeCount, 0u);
    const std::vector<BYTE> blob(credential->CredentialBlob,
                                 credential->CredentialBlob + credential->CredentialBlobSize);
    EXPECT_EQ(blob, (std::vector<BYTE>{'t', 0, 0xE9, 0}));  // UTF-16LE, no terminating zero
    CredFree(credential);
}

TEST_F(Vault, a_blob_that_is_not_utf16_text_is_an_error) {
    write_raw({'a', 0, 'b'});  // odd length
    EXPECT_EQ(vault.get_token(account), failed(std::string("Data is not UTF-8 encoded")));
    write_raw({0x3C, 0xD8, 'a', 0});  // unpaired high surrogate
    EXPECT_EQ(vault.get_token(account), failed(std::string("Data is not UTF-8 encoded")));
}

TEST_F(Vault, fields_over_the_platform_limits_are_refused_before_windows_is_called) {
    const std::string long_account(514, 'a');
    const std::string user_error = "Attribute 'user' is longer than platform limit of 513 chars";
    EXPECT_EQ(vault.set_token(long_account, "t"), std::unexpected(user_error));
    EXPECT_EQ(vault.get_token(long_account), failed(user_error));
    EXPECT_EQ(vault.delete_token(long_account), std::unexpected(user_error));

    const std::string token_error =
        "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
    EXPECT_TRUE(vault.set_token(account, std::string(1280, 'x')));
    EXPECT_EQ(vault.set_token(account, std::string(1281, 'x')), std::unexpected(token_error));
    // 640 characters outside the basic plane are 1280 units; one more is too many.
    std::string astral;
    for (int i = 0; i < 640; ++i) astral += "\xF0\x9F\x8E\xAE";
    EXPECT_TRUE(vault.set_token(account, astral));
    EXPECT_EQ(vault.set_token(account, astral + "x"), std::unexpected(token_error));
    EXPECT_EQ(vault.get_token(account), found(astral));  // the refused one wrote nothing

    // Multi-byte account keys count in UTF-8 bytes: 257 two-byte letters are 514 bytes.
    std::string wide_account;
    for (int i = 0; i < 257; ++i) wide_account += "\xC3\xA9";
    EXPECT_EQ(vault.get_token(wide_account), failed(user_error));
}

TEST(VaultErrors, windows_codes_become_the_documented_texts) {
    struct Case {
        std::uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {1312, "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
        {1168, "No matching entry found in secure storage"},
        {2202, "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
        {1004, "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
        {87, "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
        {5, "Platform secure storage failure: Windows error code 5"},
    };
    for (const auto& c : cases) EXPECT_EQ(vault::error_text(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace hw
