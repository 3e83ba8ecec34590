/*
 * Finds where a value stands in the text from its source index, by rescanning instead of storing a
 * position in the tree. One pass counts value starts until the count reaches the index, then a
 * second counts line feeds up to that offset. The scan checks no syntax and relies on text that
 * parse() accepted.
 */
#include "model/json_parse.hpp"

namespace hw::json {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_string(std::string_view text, std::size_t i) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return i;
}

bool is_key(std::string_view text, std::size_t end) {
    while (end < text.size() && is_blank(text[end])) ++end;
    return end < text.size() && text[end] == ':';
}

}  // namespace

// Walks text that parse() accepted and counts values in the order parse() numbered them
// (containers at their opening bracket, keys not counted).
TextPosition position_of_value(std::string_view text, std::uint32_t source_index) {
    std::uint32_t count = 0;
    std::size_t i = 0;
    // An offset past the end means "not found" and keeps the loop running.
    std::size_t found = text.size() + 1;
    while (i < text.size() && found > text.size()) {
        const char c = text[i];
        if (is_blank(c) || c == ',' || c == ':' || c == '}' || c == ']') {
            ++i;
        } else if (c == '{' || c == '[') {
            if (++count == source_index) found = i;
            ++i;
        } else if (c == '"') {
            const std::size_t end = skip_string(text, i);
            // The key test comes first so that a key never advances the count: in {"a":[7,"b"]}
            // the object is 1, the array 2, 7 is 3 and "b" is 4.
            if (!is_key(text, end) && ++count == source_index) found = i;
            i = end;
        } else {
            if (++count == source_index) found = i;
            while (i < text.size() && !is_blank(text[i]) && text[i] != ',' && text[i] != ']' &&
                   text[i] != '}') {
                ++i;
            }
        }
    }
    if (found > text.size()) return {};
    TextPosition pos{1, 1};
    for (std::size_t k = 0; k < found; ++k) {
        if (text[k] == '\n') {
            ++pos.line;
            pos.column = 1;
        } else {
            ++pos.column;
        }
    }
    return pos;
}

}  // namespace hw::json
