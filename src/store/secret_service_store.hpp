#pragma once
// The credential vault on Linux: the desktop's Secret Service (through libsecret), one item
// per account key under the service "hearthwick". Never falls back to a file.

#include <string_view>

#include "store/credential_store.hpp"

namespace hw {

inline constexpr std::string_view vault_service = "hearthwick";

// Holds no data: every call opens the item afresh. The calls block until the Secret
// Service answers (it may ask the user to unlock the keyring).
class SecretServiceStore final : public CredentialStore {
  public:
    std::expected<void, std::string> set_token(const std::string& account,
                                               const std::string& token) override;
    std::expected<std::optional<std::string>, std::string> get_token(
        const std::string& account) override;
    std::expected<void, std::string> delete_token(const std::string& account) override;
};

}  // namespace hw
