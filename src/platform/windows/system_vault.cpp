#include "platform/windows/system_vault.hpp"

#include <windows.h>
#include <wincred.h>

#include <span>
#include <vector>

#include "platform/windows/credential_rules.hpp"
#include "platform/windows/win_text.hpp"

namespace hw {

std::expected<void, std::string> SystemVault::set_token(const std::string& account, const std::string& token) {
    if (auto too_long = vault::check_limits(account, token)) return std::unexpected(*too_long);
    std::wstring target = win::to_wide(vault::target_name(account));
    std::wstring user = win::to_wide(account);
    std::wstring comment = win::to_wide(vault::kComment);
    std::vector<std::uint8_t> blob = vault::encode_blob(token);

    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.TargetAlias = nullptr;
    credential.UserName = user.data();

    const BOOL written = CredWriteW(&credential, 0);
    const DWORD code = written ? ERROR_SUCCESS : GetLastError();
    vault::wipe(blob.data(), blob.size());
    if (!written) return std::unexpected(vault::error_text(code));
    return {};
}

std::expected<std::optional<std::string>, std::string> SystemVault::get_token(const std::string& account) {
    if (auto too_long = vault::check_limits(account, std::nullopt)) return std::unexpected(*too_long);
    const std::wstring target = win::to_wide(vault::target_name(account));
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        const DWORD code = GetLastError();
        if (code == vault::kErrorNotFound) return std::optional<std::string>();
        return std::unexpected(vault::error_text(code));
    }
    std::span<const std::uint8_t> blob;
    if (credential->CredentialBlob != nullptr) {
        blob = {credential->CredentialBlob, credential->CredentialBlobSize};
    }
    auto token = vault::decode_blob(blob);
    if (credential->CredentialBlob != nullptr) {
        vault::wipe(credential->CredentialBlob, credential->CredentialBlobSize);
    }
    CredFree(credential);
    if (!token) return std::unexpected(token.error());
    return std::optional<std::string>(std::move(*token));
}

std::expected<void, std::string> SystemVault::delete_token(const std::string& account) {
    if (auto too_long = vault::check_limits(account, std::nullopt)) return std::unexpected(*too_long);
    const std::wstring target = win::to_wide(vault::target_name(account));
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
        const DWORD code = GetLastError();
        if (code == vault::kErrorNotFound) return {};
        return std::unexpected(vault::error_text(code));
    }
    return {};
}

}  // namespace hw
