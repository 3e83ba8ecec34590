#pragma once
// The records in which the presence server's REST replies and error bodies arrive.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/json_value.hpp"
#include "model/people.hpp"
#include "model/record.hpp"
#include "model/secret_wipe.hpp"

namespace hw {

struct ServerSettings {
    bool invisible = false;
    Visibility defaultVisibility = Visibility::full;

    friend bool operator==(const ServerSettings&, const ServerSettings&) = default;
};

template <>
struct Record<ServerSettings> {
    static constexpr std::string_view label = "struct ServerSettings";
    static constexpr auto fields = std::tuple{
        field("invisible", &ServerSettings::invisible),
        field("defaultVisibility", &ServerSettings::defaultVisibility),
    };
};

// The friend graph of GET /v1/graph. `groups` is kept exactly as received; `visibility`
// maps a user id to the level set for that person.
struct Graph {
    User me;
    ServerSettings settings;
    std::vector<User> friends;
    std::vector<FriendRequest> incoming;
    std::vector<FriendRequest> outgoing;
    std::vector<json::Value> groups;
    std::vector<User> blocks;
    std::map<std::string, Visibility> visibility;

    friend bool operator==(const Graph&, const Graph&) = default;
};

template <>
struct Record<Graph> {
    static constexpr std::string_view label = "struct Graph";
    static constexpr auto fields = std::tuple{
        field("me", &Graph::me),
        field("settings", &Graph::settings),
        field("friends", &Graph::friends),
        field("incoming", &Graph::incoming),
        field("outgoing", &Graph::outgoing),
        field("groups", &Graph::groups),
        field("blocks", &Graph::blocks),
        field("visibility", &Graph::visibility),
    };
};

// Reply of sign-up, log-in and recovery; the array form may leave off the recovery code.
struct AuthResp {
    std::string token;
    User user;
    std::optional<std::string> recoveryCode;

    AuthResp() = default;
    AuthResp(std::string t, User u, std::optional<std::string> code = std::nullopt)
        : token(std::move(t)), user(std::move(u)), recoveryCode(std::move(code)) {}
    AuthResp(const AuthResp&) = default;
    AuthResp(AuthResp&& other) noexcept
        : token(std::move(other.token)), user(std::move(other.user)),
          recoveryCode(std::move(other.recoveryCode)) {
        wipe_secret(other.token);
    }
    AuthResp& operator=(const AuthResp&) = default;
    AuthResp& operator=(AuthResp&&) = default;
    ~AuthResp() { wipe_secret(token); }

    friend bool operator==(const AuthResp&, const AuthResp&) = default;
};

template <>
struct Record<AuthResp> {
    static constexpr std::string_view label = "struct AuthResp";
    static constexpr auto fields = std::tuple{
        field("token", &AuthResp::token),
        field("user", &AuthResp::user),
        defaulted("recoveryCode", &AuthResp::recoveryCode),
    };
};

// Reply of POST /v1/password.
struct TokenResp {
    std::string token;

    TokenResp() = default;
    explicit TokenResp(std::string t) : token(std::move(t)) {}
    TokenResp(const TokenResp&) = default;
    TokenResp(TokenResp&& other) noexcept : token(std::move(other.token)) {
        wipe_secret(other.token);
    }
    TokenResp& operator=(const TokenResp&) = default;
    TokenResp& operator=(TokenResp&&) = default;
    ~TokenResp() { wipe_secret(token); }

    friend bool operator==(const TokenResp&, const TokenResp&) = default;
};

template <>
struct Record<TokenResp> {
    static constexpr std::string_view label = "struct Raw";
    static constexpr auto fields = std::tuple{field("token", &TokenResp::token)};
};

// Reply of POST /v1/recovery-code.
struct RecoveryCodeResp {
    std::string recoveryCode;

    friend bool operator==(const RecoveryCodeResp&, const RecoveryCodeResp&) = default;
};

template <>
struct Record<RecoveryCodeResp> {
    static constexpr std::string_view label = "struct Raw";
    static constexpr auto fields = std::tuple{
        field("recoveryCode", &RecoveryCodeResp::recoveryCode),
    };
};

// Reply of PUT /v1/settings; older servers call `me` "user".
struct SettingsResp {
    ServerSettings settings;
    User me;

    friend bool operator==(const SettingsResp&, const SettingsResp&) = default;
};

template <>
struct Record<SettingsResp> {
    static constexpr std::string_view label = "struct Raw";
    static constexpr auto fields = std::tuple{
        field("settings", &SettingsResp::settings),
        field("me", &SettingsResp::me).also_named("user"),
    };
};

// The details of a failed REST call.
struct Inner {
    std::string code;
    std::string message;

    friend bool operator==(const Inner&, const Inner&) = default;
};

template <>
struct Record<Inner> {
    static constexpr std::string_view label = "struct Inner";
    static constexpr auto fields = std::tuple{
        field("code", &Inner::code),
        defaulted("message", &Inner::message),
    };
};

// The body of every reply outside 200..299; read directly from text.
struct Envelope {
    Inner error;

    friend bool operator==(const Envelope&, const Envelope&) = default;
};

template <>
struct Record<Envelope> {
    static constexpr std::string_view label = "struct Envelope";
    static constexpr auto fields = std::tuple{field("error", &Envelope::error)};
};

}  // namespace hw
