#pragma once
// The person records shared by the server replies, the server messages and the state view.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "model/record.hpp"

namespace hw {

enum class Visibility : std::uint8_t { full, status, hidden };
enum class PresenceStatus : std::uint8_t { online, idle, offline };
enum class ActivityState : std::uint8_t { active, idle };

template <>
struct EnumNames<Visibility> {
    static constexpr std::string_view label = "enum Visibility";
    static constexpr std::array<std::string_view, 3> names{"full", "status", "hidden"};
};
template <>
struct EnumNames<PresenceStatus> {
    static constexpr std::string_view label = "enum PresenceStatus";
    static constexpr std::array<std::string_view, 3> names{"online", "idle", "offline"};
};
template <>
struct EnumNames<ActivityState> {
    static constexpr std::string_view label = "enum ActivityState";
    static constexpr std::array<std::string_view, 2> names{"active", "idle"};
};

// An account as the server reports it.
struct User {
    std::string id;
    std::string username;
    std::string displayName;

    friend bool operator==(const User&, const User&) = default;
};

template <>
struct Record<User> {
    static constexpr std::string_view label = "struct User";
    static constexpr auto fields = std::tuple{
        field("id", &User::id),
        field("username", &User::username),
        field("displayName", &User::displayName),
    };
};

// A pending friend request; createdAt is passed on as the server gave it.
struct FriendRequest {
    std::string id;
    User user;
    std::int64_t createdAt = 0;

    friend bool operator==(const FriendRequest&, const FriendRequest&) = default;
};

template <>
struct Record<FriendRequest> {
    static constexpr std::string_view label = "struct FriendRequest";
    static constexpr auto fields = std::tuple{
        field("id", &FriendRequest::id),
        field("user", &FriendRequest::user),
        field("createdAt", &FriendRequest::createdAt),
    };
};

// One user's presence as the server reports it; the times are milliseconds since the Unix
// epoch on the server's clock.
struct PresenceView {
    std::string id;
    std::string username;
    std::string displayName;
    PresenceStatus state = PresenceStatus::offline;
    std::optional<std::string> app;
    std::optional<std::int64_t> appSince;
    std::optional<std::int64_t> idleSince;
    std::optional<std::int64_t> lastSeen;

    friend bool operator==(const PresenceView&, const PresenceView&) = default;
};

template <>
struct Record<PresenceView> {
    static constexpr std::string_view label = "struct PresenceView";
    static constexpr auto fields = std::tuple{
        field("id", &PresenceView::id),
        field("username", &PresenceView::username),
        field("displayName", &PresenceView::displayName),
        field("state", &PresenceView::state),
        field("app", &PresenceView::app),
        field("appSince", &PresenceView::appSince),
        field("idleSince", &PresenceView::idleSince),
        field("lastSeen", &PresenceView::lastSeen),
    };
};

}  // namespace hw
