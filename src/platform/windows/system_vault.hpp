// The session token's credential vault on the Windows Credential Manager: one
// generic credential per account key. Standard library and Win32 only.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "store/credential_store.hpp"

namespace hw {

class SystemVault final : public CredentialStore {
public:
    // Stores the token, replacing an earlier one.
    std::expected<void, std::string> set_token(const std::string& account, const std::string& token) override;
    // None when no credential exists for the account.
    std::expected<std::optional<std::string>, std::string> get_token(const std::string& account) override;
    // Succeeds also when there was no credential.
    std::expected<void, std::string> delete_token(const std::string& account) override;
};

}  // namespace hw
