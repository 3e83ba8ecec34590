/*
 * Keeps the first fault of a read, words the rejections, and matches enumeration names and variant
 * tags for the codec templates. Both matchers give back an index into the caller's name list,
 * which the codecs turn into an enumerator or a variant alternative. A mismatch goes through
 * ReadContext::fail, whose false return ends the nested readers one after another up to the entry
 * point. After a direct read, placed_error then turns the stored source index into a line and
 * column.
 */
#include "model/record.hpp"

#include <algorithm>

#include "model/quoted_text.hpp"

namespace hw {

bool ReadContext::fail(const json::Value& at, std::string text) {
    // Text and index are set together and then left alone, so a later call cannot pair one fault's
    // words with another's position.
    if (!failed_) {
        failed_ = true;
        error_index_ = at.source_index();
        error_ = std::move(text);
    }
    return false;
}

namespace rejection {

std::string invalid_type(const json::Value& found, std::string_view expected) {
    std::string text = "invalid type: ";
    text += json::kind_name(found.kind());
    text += ", expected ";
    text += expected;
    return text;
}

// Here `what` is the caller's own wording: "map with 2 keys" gives "invalid value: map with 2
// keys, expected ...".
std::string invalid_value(std::string_view what, std::string_view expected) {
    std::string text = "invalid value: ";
    text += what;
    text += ", expected ";
    text += expected;
    return text;
}

// The key goes in unescaped, which suits names taken from a description rather than from the
// input.
std::string missing_field(std::string_view key) {
    std::string text = "missing field `";
    text += key;
    text += '`';
    return text;
}

std::string duplicate_field(std::string_view key) {
    std::string text = "duplicate field `";
    text += key;
    text += '`';
    return text;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    // The name comes from outside: escaped and cut, so the text stays one short line.
    std::string text = "unknown variant `";
    append_escaped(text, name, max_quoted_chars);
    text += "`, expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) text += ", ";
        text += '`';
        text += names[i];
        text += '`';
    }
    return text;
}

// `expected` is the full field count even where trailing defaults allow fewer: four elements for
// ClientHello give "invalid length 4, expected struct variant ClientMsg::Hello with 6 elements",
// although five would do.
std::string invalid_length(std::size_t found, std::string_view label, std::size_t expected) {
    std::string text = "invalid length " + std::to_string(found) + ", expected ";
    text += label;
    text += " with " + std::to_string(expected) + (expected == 1 ? " element" : " elements");
    return text;
}

}  // namespace rejection

namespace detail {
namespace {

// The value must already be known to be a string. The comparison is exact, including case, and
// index is set only on a match.
bool match_name(const json::Value& name, std::span<const std::string_view> names,
                std::size_t& index, ReadContext& ctx) {
    const std::string& s = name.as_string();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == s) {
            index = i;
            return true;
        }
    }
    return ctx.fail(name, rejection::unknown_variant(s, names));
}

}  // namespace

// Accepts "full" or the one-key map {"full":null}. The index counts only when the result is true,
// since it may be set before the map's value is refused.
bool read_enum_index(const json::Value& v, std::span<const std::string_view> names,
                     std::string_view label, std::size_t& index, ReadContext& ctx) {
    if (v.is_string()) return match_name(v, names, index, ctx);
    if (!v.is_object()) return ctx.fail(v, rejection::invalid_type(v, label));
    const json::Object& members = v.as_object();
    std::size_t keys = members.size();
    // A generic value would hold a key given twice only once.
    if (ctx.mode() == ReadMode::generic && keys > 1 &&
        std::all_of(members.begin(), members.end(),
                    [&](const auto& m) { return m.first == members.back().first; })) {
        // So {"full":null,"full":null} passes in generic mode but is rejected in direct mode as a
        // map with 2 keys.
        keys = 1;
    }
    if (keys != 1) {
        std::string expected(label);
        expected += " as a map with exactly one key";
        return ctx.fail(
            v, rejection::invalid_value("map with " + std::to_string(keys) + " keys", expected));
    }
    // The last member is the one that wins among repeats, and keys == 1 guarantees that there is
    // one.
    const auto& [key, value] = members.back();
    bool known = false;
    for (std::size_t i = 0; i < names.size() && !known; ++i) {
        if (names[i] == key) {
            index = i;
            known = true;
        }
    }
    // fail() needs a Value to take the position from and the key is not one, so the fault is
    // placed at the whole object.
    if (!known) return ctx.fail(v, rejection::unknown_variant(key, names));
    if (!value.is_null()) return ctx.fail(value, rejection::invalid_type(value, "unit variant"));
    return true;
}

bool read_tag(const json::Value& v, std::string_view label, std::string_view tag_key,
              std::span<const std::string_view> names, std::size_t& index, ReadContext& ctx) {
    const json::Value* tag = nullptr;
    if (v.is_object()) {
        for (const auto& [key, value] : v.as_object()) {
            if (key != tag_key) continue;
            // A direct read stops at the second tag; a generic read goes on and lets the last one
            // replace it.
            if (tag && ctx.mode() == ReadMode::direct) {
                return ctx.fail(value, rejection::duplicate_field(tag_key));
            }
            tag = &value;
        }
    } else if (v.is_array()) {
        // An empty array leaves tag null and is reported below as a missing field, like an object
        // without the key.
        if (!v.as_array().empty()) tag = &v.as_array().front();
    } else {
        return ctx.fail(v, rejection::invalid_type(v, label));
    }
    if (!tag) return ctx.fail(v, rejection::missing_field(tag_key));
    if (!tag->is_string()) {
        return ctx.fail(*tag, rejection::invalid_type(*tag, "variant identifier"));
    }
    return match_name(*tag, names, index, ctx);
}

std::string placed_error(const ReadContext& ctx, std::string_view text) {
    const json::TextPosition pos = json::position_of_value(text, ctx.error_source_index());
    if (pos.line == 0) return ctx.error();
    return ctx.error() + " at line " + std::to_string(pos.line) + " column " +
           std::to_string(pos.column);
}

}  // namespace detail
}  // namespace hw
