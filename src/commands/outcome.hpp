#pragma once
// A command's answer before it reaches the page: a JSON result, or the rejection value
// (a CmdError object, or a plain string for the host's own refusals).

#include <expected>
#include <string>
#include <type_traits>

#include "commands/invocation.hpp"
#include "model/record.hpp"
#include "model/state_view.hpp"

namespace hw {

using Outcome = std::expected<json::Value, json::Value>;

inline Outcome refusal(std::string text) { return std::unexpected(json::Value(std::move(text))); }

inline Outcome failure(const CmdError& error) { return std::unexpected(error.serialize()); }

// A unit result is written as null, a boolean as true or false, a record as its object.
template <class T>
Outcome to_outcome(const std::expected<T, CmdError>& result) {
    if (!result) return failure(result.error());
    if constexpr (std::is_void_v<T>) {
        return json::Value();
    } else if constexpr (std::is_same_v<T, bool>) {
        return json::Value(*result);
    } else {
        return to_value(*result);
    }
}

inline void answer(Reply& reply, Outcome outcome) {
    if (outcome) {
        reply.resolve(std::move(*outcome));
    } else {
        reply.reject(std::move(outcome.error()));
    }
}

}  // namespace hw
