#pragma once
// Reading a command's arguments from the page's payload, with the host's plain-text
// refusals ("invalid args `key` for command `cmd`: ...").

#include <array>
#include <concepts>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "commands/invocation.hpp"
#include "model/record.hpp"

namespace hw {

// "invalid args `key` for command `command`: detail"
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view detail);

// The refusal of get_state before the CoreHandle is managed.
std::string state_not_managed_text(std::string_view command, std::string_view parameter);

// "Command name not found", the name escaped and cut as every quoted outside value.
std::string command_not_found_text(std::string_view command);

// The JSON value of one argument, or the refusal text (absent key, non-object arguments,
// raw bytes).
std::expected<const json::Value*, std::string> argument_value(std::string_view command,
                                                              const InvokePayload& payload,
                                                              std::string_view key);

// One argument converted to T through its JSON reader (generic mode: the last repeated key
// wins), or the refusal text.
template <class T>
std::expected<T, std::string> read_argument(std::string_view command, const InvokePayload& payload,
                                            std::string_view key) {
    auto value = argument_value(command, payload, key);
    if (!value) return std::unexpected(std::move(value.error()));
    std::expected<T, std::string> read;
    if constexpr (requires(const json::Value& v) {
                      { T::deserialize(v) } -> std::same_as<std::expected<T, std::string>>;
                  }) {
        read = T::deserialize(**value);  // a record with a reader of its own
    } else {
        read = from_value<T>(**value);
    }
    if (!read) return std::unexpected(invalid_args_text(command, key, read.error()));
    return std::move(*read);
}

// The arguments in the order of the keys; the refusal names the first that cannot be read,
// and the keys after it are not looked at.
template <class... T>
std::expected<std::tuple<T...>, std::string> read_arguments(
    std::string_view command, const InvokePayload& payload,
    const std::array<std::string_view, sizeof...(T)>& keys) {
    std::tuple<std::optional<T>...> slots;
    std::string refusal;
    auto step = [&]<std::size_t I>() {
        using U = std::tuple_element_t<I, std::tuple<T...>>;
        auto read = read_argument<U>(command, payload, keys[I]);
        if (!read) {
            refusal = std::move(read.error());
            return false;
        }
        std::get<I>(slots).emplace(std::move(*read));
        return true;
    };
    const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (step.template operator()<I>() && ...);
    }(std::index_sequence_for<T...>{});
    if (!ok) return std::unexpected(std::move(refusal));
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::tuple<T...>(std::move(*std::get<I>(slots))...);
    }(std::index_sequence_for<T...>{});
}

}  // namespace hw
