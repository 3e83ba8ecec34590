#pragma once
// Reads a record both ways the program does: straight from text, and through a generic
// value parsed from the same text.

#include <expected>
#include <string>
#include <string_view>

#include "model/json_parse.hpp"
#include "model/record.hpp"

namespace hw::testing {

template <class T>
struct BothReads {
    std::expected<T, std::string> direct;
    std::expected<T, std::string> generic;
};

template <class T>
BothReads<T> read_both(std::string_view text) {
    BothReads<T> result{read_json<T>(text), std::unexpected(std::string())};
    auto parsed = json::parse(text);
    if (parsed) {
        result.generic = from_value<T>(*parsed);
    } else {
        result.generic = std::unexpected(parsed.error());
    }
    return result;
}

// Which readers a case applies to.
enum class Modes { both, direct_only, generic_only };

}  // namespace hw::testing
