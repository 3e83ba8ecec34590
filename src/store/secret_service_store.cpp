/*
 * Keeps one token per account in the desktop's Secret Service through libsecret's blocking
 * password calls. Storing, looking up and clearing share one schema and the same two attributes,
 * service and account, so an item is found again just when both values match what it was stored
 * with. Errors that libsecret reports come back as text in the unexpected value.
 */
#include "store/secret_service_store.hpp"

#include <libsecret/secret.h>

namespace hw {

namespace {

const SecretSchema* token_schema() {
    // libsecret stores the schema name with each item and matches on it when looking up, so
    // it must stay the same across versions.
    static const SecretSchema schema = {
        "app.hearthwick.desktop.SessionToken",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// Takes over the error: its message is copied before g_error_free, so the caller must not use the
// pointer afterwards.
std::string take_error(GError* error) {
    std::string text = "Secret Service: ";
    text += error->message != nullptr ? error->message : "unknown error";
    g_error_free(error);
    return text;
}

}  // namespace

std::expected<void, std::string> SecretServiceStore::set_token(const std::string& account,
                                                               const std::string& token) {
    // The label is for people browsing the keyring, while lookups go by the attributes. Account
    // "example.org/ana" gives "example.org/ana.hearthwick".
    const std::string label = account + "." + std::string(vault_service);
    GError* error = nullptr;
    // The attributes are a variadic list of C strings closed by nullptr. vault_service.data() can
    // stand in it because the view spans a whole literal, which ends in a NUL.
    const gboolean stored = secret_password_store_sync(
        token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), token.c_str(), nullptr, &error,
        "service", vault_service.data(), "account", account.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(take_error(error));
    if (!stored) return std::unexpected(std::string("Secret Service: the token was not stored"));
    return {};
}

std::expected<std::optional<std::string>, std::string> SecretServiceStore::get_token(
    const std::string& account) {
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(token_schema(), nullptr, &error, "service",
                                    vault_service.data(), "account", account.c_str(), nullptr);
    if (error != nullptr) {
        if (secret != nullptr) secret_password_free(secret);
        return std::unexpected(take_error(error));
    }
    // Null without an error means that no item matched, which is a success holding no token.
    if (secret == nullptr) return std::optional<std::string>();
    std::optional<std::string> token(secret);
    // Wipes libsecret's copy before freeing it.
    secret_password_free(secret);
    return token;
}

std::expected<void, std::string> SecretServiceStore::delete_token(const std::string& account) {
    GError* error = nullptr;
    // The returned flag is not needed: without an error, false means nothing matched, so deleting
    // an absent token succeeds.
    secret_password_clear_sync(token_schema(), nullptr, &error, "service", vault_service.data(),
                               "account", account.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(take_error(error));
    return {};
}

}  // namespace hw
