/*
 * Pairs plain message structs, held in one std::variant per direction, with the Record and Tagged
 * descriptions that let the record codecs read and write them. The link between a tag name and its
 * struct is the position alone: the matched name's index picks the alternative to construct, and
 * the active index picks the name to write. The alternative's Record then supplies the remaining
 * keys in tuple order. A variant and its names array must therefore be changed together, in the
 * same place.
 */
#pragma once
// The presence WebSocket's messages, each one JSON object tagged by the key "t".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "model/people.hpp"
#include "model/record.hpp"

namespace hw {

// Program to server. Written with "t" first, then the variant's keys in field order.
// (The alternatives stand outside the message so that their defaults are usable inside it.)
struct ClientHello {
    // The 1 is what a newly built message carries, not a fallback on reading: the key is described
    // with field(), so an object without it is rejected.
    std::uint32_t v = 1;
    std::string deviceId;
    ActivityState state = ActivityState::active;
    // None is written as "app":null, unlike appSeconds below; on reading, null and an absent key
    // both give none.
    std::optional<std::string> app;
    std::uint64_t idleSeconds = 0;
    // Left out of the text, never written as null, when no application is shown.
    std::optional<std::uint64_t> appSeconds;

    friend bool operator==(const ClientHello&, const ClientHello&) = default;
};

// Keys that only hello describes, such as deviceId, are skipped as unknown when they appear in an
// update object.
struct ClientUpdate {
    ActivityState state = ActivityState::active;
    std::optional<std::string> app;
    std::uint64_t idleSeconds = 0;

    friend bool operator==(const ClientUpdate&, const ClientUpdate&) = default;
};

// With no fields, the whole text is {"t":"bye"}, and two values always compare equal.
struct ClientBye {
    friend bool operator==(const ClientBye&, const ClientBye&) = default;
};

struct ClientMsg {
    using Hello = ClientHello;
    using Update = ClientUpdate;
    using Bye = ClientBye;

    // A default-constructed message holds Hello, the first alternative.
    std::variant<Hello, Update, Bye> msg;

    friend bool operator==(const ClientMsg&, const ClientMsg&) = default;
};

// Server to program.
struct ServerSnapshot {
    std::int64_t now = 0;
    // A read replaces the whole list; an empty one is written as [].
    std::vector<PresenceView> people;

    friend bool operator==(const ServerSnapshot&, const ServerSnapshot&) = default;
};

// The person stays nested under its own key: {"t":"presence","now":5,"p":{...}}.
struct ServerPresence {
    std::int64_t now = 0;
    PresenceView p;

    friend bool operator==(const ServerPresence&, const ServerPresence&) = default;
};

struct ServerRefresh {
    friend bool operator==(const ServerRefresh&, const ServerRefresh&) = default;
};

struct ServerError {
    std::string code;

    friend bool operator==(const ServerError&, const ServerError&) = default;
};

struct ServerMsg {
    using Snapshot = ServerSnapshot;
    using Presence = ServerPresence;
    using Refresh = ServerRefresh;
    using Error = ServerError;

    // A default-constructed message is a snapshot with no people and now at 0.
    std::variant<Snapshot, Presence, Refresh, Error> msg;

    friend bool operator==(const ServerMsg&, const ServerMsg&) = default;
};

template <>
struct Tagged<ClientMsg> {
    // Shown in the rejection of a value that is neither an object nor an array.
    static constexpr std::string_view label = "internally tagged enum ClientMsg";
    static constexpr std::string_view tag = "t";
    static constexpr auto member = &ClientMsg::msg;
    // The codec checks at compile time that there are as many names as alternatives; two names in
    // the wrong order would go unnoticed there.
    static constexpr std::array<std::string_view, 3> names{"hello", "update", "bye"};
};

// Tuple order also fixes the array form. After the tag it takes five or six elements: appSeconds
// may be missing, being last and defaulted, but app needs its null, as in
// ["hello",1,"d","active",null,0].
template <>
struct Record<ClientMsg::Hello> {
    static constexpr std::string_view label = "struct variant ClientMsg::Hello";
    static constexpr auto fields = std::tuple{
        field("v", &ClientMsg::Hello::v),
        field("deviceId", &ClientMsg::Hello::deviceId),
        field("state", &ClientMsg::Hello::state),
        field("app", &ClientMsg::Hello::app),
        field("idleSeconds", &ClientMsg::Hello::idleSeconds),
        defaulted("appSeconds", &ClientMsg::Hello::appSeconds).omitted_when_none(),
    };
};

template <>
struct Record<ClientMsg::Update> {
    static constexpr std::string_view label = "struct variant ClientMsg::Update";
    static constexpr auto fields = std::tuple{
        field("state", &ClientMsg::Update::state),
        field("app", &ClientMsg::Update::app),
        field("idleSeconds", &ClientMsg::Update::idleSeconds),
    };
};

// The empty tuple accepts any object with the right tag, whatever its other keys, while the array
// form must be exactly ["bye"].
template <>
struct Record<ClientMsg::Bye> {
    static constexpr std::string_view label = "unit variant ClientMsg::Bye";
    static constexpr std::tuple<> fields{};
};

template <>
struct Tagged<ServerMsg> {
    static constexpr std::string_view label = "internally tagged enum ServerMsg";
    static constexpr std::string_view tag = "t";
    static constexpr auto member = &ServerMsg::msg;
    static constexpr std::array<std::string_view, 4> names{"snapshot", "presence", "refresh",
                                                           "error"};
};

template <>
struct Record<ServerMsg::Snapshot> {
    static constexpr std::string_view label = "struct variant ServerMsg::Snapshot";
    static constexpr auto fields = std::tuple{
        field("now", &ServerMsg::Snapshot::now),
        field("people", &ServerMsg::Snapshot::people),
    };
};

template <>
struct Record<ServerMsg::Presence> {
    static constexpr std::string_view label = "struct variant ServerMsg::Presence";
    static constexpr auto fields = std::tuple{
        field("now", &ServerMsg::Presence::now),
        field("p", &ServerMsg::Presence::p),
    };
};

template <>
struct Record<ServerMsg::Refresh> {
    static constexpr std::string_view label = "unit variant ServerMsg::Refresh";
    static constexpr std::tuple<> fields{};
};

// Any string is accepted as the code; no list of known codes is applied on reading.
template <>
struct Record<ServerMsg::Error> {
    static constexpr std::string_view label = "struct variant ServerMsg::Error";
    static constexpr auto fields = std::tuple{field("code", &ServerMsg::Error::code)};
};

}  // namespace hw
