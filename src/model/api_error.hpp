#pragma once
// The error of a REST call and its one-line diagnostic text.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "model/quoted_text.hpp"

namespace hw {


// The server answered outside 200..299; code and message come from its error body (or the
// fallback the REST client chooses).
struct ApiHttpError {
    std::uint16_t status = 0;
    std::string code;
    std::string message;

    friend bool operator==(const ApiHttpError&, const ApiHttpError&) = default;
};

// No usable reply: transport failure, time-out, or a reply that could not be read.
struct ApiNetworkError {
    std::string text;

    friend bool operator==(const ApiNetworkError&, const ApiNetworkError&) = default;
};

// The reply (its head or its body) was larger than the client takes: a fault of the server,
// not of the network.
struct ApiReplyTooLarge {
    std::uint64_t limit = 0;  // bytes

    friend bool operator==(const ApiReplyTooLarge&, const ApiReplyTooLarge&) = default;
};

struct ApiError {
    using Http = ApiHttpError;
    using Network = ApiNetworkError;
    using TooLarge = ApiReplyTooLarge;

    std::variant<Http, Network, TooLarge> error;

    // Http { status: 500, code: "x", message: "y" }, Network("text") (each text quoted by
    // append_quoted) or ReplyTooLarge { limit: 16777216 }.
    std::string fmt() const;

    friend bool operator==(const ApiError&, const ApiError&) = default;
};

}  // namespace hw
