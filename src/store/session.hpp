#pragma once
// session.json and the session token in the credential vault. The file never keeps the
// token: it holds an empty one, and a token met in an older file is moved into the vault.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "model/record.hpp"
#include "store/credential_store.hpp"
#include "store/io_error.hpp"
#include "store/secret_memory.hpp"

namespace hw {

struct Session {
    // Server URL as stored at sign-in.
    std::string server;
    std::string username;
    std::string user_id;
    // The real token in memory; empty in the file.
    std::string token;

    // The token's buffer is overwritten before it is freed. (Copies stay cheap
    // enough: a session is copied a handful of times per sign-in.)
    ~Session() { wipe_secret(token); }

    friend bool operator==(const Session&, const Session&) = default;
};

template <>
struct Record<Session> {
    static constexpr std::string_view label = "struct Session";
    static constexpr auto fields = std::tuple{
        field("server", &Session::server),
        field("username", &Session::username),
        field("user_id", &Session::user_id),
        field("token", &Session::token),
    };
};

// The vault's account key: the lower-case host (with its port) of the server, "/", and the
// lower-case user name.
std::string vault_account(std::string_view server, std::string_view username);

// The stored session with its token from the vault; none when signed out or on any problem
// (only vault problems print a line). A token found in the file is moved into the vault.
std::optional<Session> load_session(CredentialStore& store, const std::filesystem::path& dir);

// Stores the token in the vault, then writes session.json with an empty token. After a vault
// failure no file is written.
IoResult save_session(CredentialStore& store, const std::filesystem::path& dir,
                      const Session& session);

// Removes the vault entry of the account session.json names (when it reads) and the file;
// a vault failure comes first in the result.
IoResult clear_session(CredentialStore& store, const std::filesystem::path& dir);

}  // namespace hw
