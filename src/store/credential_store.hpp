#pragma once
// The credential vault as the session store sees it: one secret per account key.
// Standard library only, so that every platform's vault can implement it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace hw {

// Implementations are called from several threads at once and keep no state the caller
// relies on between calls. Errors are one line of text.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;

    // Stores the token for the account, replacing an earlier one.
    virtual std::expected<void, std::string> set_token(const std::string& account,
                                                       const std::string& token) = 0;
    // The stored token (possibly empty), or none when the vault has no entry.
    virtual std::expected<std::optional<std::string>, std::string> get_token(
        const std::string& account) = 0;
    // Removes the entry; success also when there was none.
    virtual std::expected<void, std::string> delete_token(const std::string& account) = 0;
};

}  // namespace hw
