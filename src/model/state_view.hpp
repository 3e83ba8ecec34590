#pragma once
// What the dashboard page sees: the state view, command errors and small command results.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/json_value.hpp"
#include "model/people.hpp"
#include "model/record.hpp"

namespace hw {

enum class ConnectionState : std::uint8_t {
    signedOut,
    connecting,
    online,
    offline,
    updateRequired
};

template <>
struct EnumNames<ConnectionState> {
    static constexpr std::string_view label = "enum ConnectionState";
    static constexpr std::array<std::string_view, 5> names{"signedOut", "connecting", "online",
                                                           "offline", "updateRequired"};
};

struct OwnPresence {
    ActivityState state = ActivityState::active;
    std::optional<std::string> app;
    bool paused = false;
    bool invisible = false;

    friend bool operator==(const OwnPresence&, const OwnPresence&) = default;
};

template <>
struct Record<OwnPresence> {
    static constexpr std::string_view label = "struct OwnPresence";
    static constexpr auto fields = std::tuple{
        field("state", &OwnPresence::state),
        field("app", &OwnPresence::app),
        field("paused", &OwnPresence::paused),
        field("invisible", &OwnPresence::invisible),
    };
};

struct PersonView {
    User user;
    PresenceView presence;
    std::string line;
    Visibility visibility = Visibility::full;
    bool isFriend = false;

    friend bool operator==(const PersonView&, const PersonView&) = default;
};

template <>
struct Record<PersonView> {
    static constexpr std::string_view label = "struct PersonView";
    static constexpr auto fields = std::tuple{
        field("user", &PersonView::user),         field("presence", &PersonView::presence),
        field("line", &PersonView::line),         field("visibility", &PersonView::visibility),
        field("isFriend", &PersonView::isFriend),
    };
};

// The published state: the reply of get_state and the payload of "state-changed".
// A value-initialised view is the signed-out one but for server, officialServer and the
// paused flag, which the publisher fills in.
struct StateView {
    bool signedIn = false;
    std::string server;
    std::string officialServer;
    std::optional<User> me;
    ConnectionState connection = ConnectionState::signedOut;
    OwnPresence own;
    std::vector<PersonView> people;
    std::vector<FriendRequest> incoming;
    std::vector<FriendRequest> outgoing;
    std::vector<User> blocks;
    Visibility defaultVisibility = Visibility::full;
    std::uint64_t serverNowMs = 0;

    friend bool operator==(const StateView&, const StateView&) = default;
};

template <>
struct Record<StateView> {
    static constexpr std::string_view label = "struct StateView";
    static constexpr auto fields = std::tuple{
        field("signedIn", &StateView::signedIn),
        field("server", &StateView::server),
        field("officialServer", &StateView::officialServer),
        field("me", &StateView::me),
        field("connection", &StateView::connection),
        field("own", &StateView::own),
        field("people", &StateView::people),
        field("incoming", &StateView::incoming),
        field("outgoing", &StateView::outgoing),
        field("blocks", &StateView::blocks),
        field("defaultVisibility", &StateView::defaultVisibility),
        field("serverNowMs", &StateView::serverNowMs),
    };
};

// The `me` of the state view from sign-in until the first friend graph: built from the
// session's user id and user name.
User provisional_me(std::string_view user_id, std::string_view username);

// The error every command returns to the page.
struct CmdError {
    std::string code;
    std::string message;

    // The generic value handed to the page: {"code":...,"message":...}, keys ascending.
    json::Value serialize() const;

    friend bool operator==(const CmdError&, const CmdError&) = default;
};

template <>
struct Record<CmdError> {
    static constexpr std::string_view label = "struct CmdError";
    static constexpr auto fields = std::tuple{
        field("code", &CmdError::code),
        field("message", &CmdError::message),
    };
};

// Result of sign_up, recover and regen_recovery_code.
struct RecoveryCodeReply {
    std::string recoveryCode;

    friend bool operator==(const RecoveryCodeReply&, const RecoveryCodeReply&) = default;
};

template <>
struct Record<RecoveryCodeReply> {
    static constexpr std::string_view label = "struct RecoveryCodeReply";
    static constexpr auto fields = std::tuple{
        field("recoveryCode", &RecoveryCodeReply::recoveryCode),
    };
};

// Result of send_friend_request.
struct RequestStatusReply {
    std::string status;

    friend bool operator==(const RequestStatusReply&, const RequestStatusReply&) = default;
};

template <>
struct Record<RequestStatusReply> {
    static constexpr std::string_view label = "struct RequestStatusReply";
    static constexpr auto fields = std::tuple{field("status", &RequestStatusReply::status)};
};

}  // namespace hw
