#pragma once
// Reading and writing records through one description of their fields.
//
// Describe a record once, next to its struct (inside namespace hw):
//
//     struct Inner { std::string code; std::string message; };
//     template <> struct Record<Inner> {
//         static constexpr std::string_view label = "struct Inner";   // used in rejections
//         static constexpr auto fields = std::tuple{
//             field("code", &Inner::code),            // required (optional when std::optional)
//             defaulted("message", &Inner::message),  // may be absent: keeps the start value
//         };
//     };
//
// - field(name, &T::m): required; when m is a std::optional, optional instead (null or an
//   absent key read as none; the array form still needs its element).
// - defaulted(name, &T::m): an absent key (or a missing trailing array element) keeps the
//   value the record had before reading: T{} or the `initial` passed to the reader.
// - .also_named("user"): a second key for the same field; both in one object is a repeat.
// - .omitted_when_none(): an optional field whose key is left out when none.
// Keys are written in field order; names must need no JSON escaping.
//
// Field types: bool, std::string, integers, json::Value (kept as given), std::optional,
// std::vector, std::map<std::string, V>, enumerations described by EnumNames, other
// described records, tagged variants described by Tagged, or anything with a JsonCodec.
//
// Entry points (none throws; a rejection is one line of English that never quotes a value
// but an unknown enumeration name):
//     read_json<T>(text [, initial])   direct from text: a repeated record key rejects, and
//                                      the rejection ends with its line and column
//     from_value<T>(value [, initial]) from a generic value: the last repeated key wins
//     to_json(v) / append_json(out, v) compact text;  to_json_pretty(v) the files' form
//     to_value(v)                      the generic value, keys in field order

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "model/json_parse.hpp"
#include "model/json_value.hpp"
#include "model/json_write.hpp"

namespace hw {

enum class ReadMode : std::uint8_t { direct, generic };

// State of one read: the mode and the first fault met.
class ReadContext {
  public:
    explicit ReadContext(ReadMode mode) noexcept : mode_(mode) {}
    ReadMode mode() const noexcept { return mode_; }
    // Keeps the first fault and where it was found; returns false so readers can
    // `return ctx.fail(...)`.
    bool fail(const json::Value& at, std::string text);
    bool failed() const noexcept { return failed_; }
    const std::string& error() const noexcept { return error_; }
    std::uint32_t error_source_index() const noexcept { return error_index_; }

  private:
    ReadMode mode_;
    bool failed_ = false;
    std::uint32_t error_index_ = 0;
    std::string error_;
};

// The rejection texts shared by every reader.
namespace rejection {
std::string invalid_type(const json::Value& found, std::string_view expected);
std::string invalid_value(std::string_view what, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "invalid length 2, expected struct User with 3 elements"
std::string invalid_length(std::size_t found, std::string_view label, std::size_t expected);
}  // namespace rejection

// Reader and writers of one field type. Specialise for a type of your own:
//     static bool read(const json::Value&, T&, ReadContext&);
//     static void write(std::string& out, const T&);   // compact text
//     static json::Value to_value(const T&);
template <class T>
struct JsonCodec;

// Describes a record (see the top of this file).
template <class T>
struct Record;

// Describes an enumeration whose values are 0..N-1 in declaration order:
//     template <> struct EnumNames<Visibility> {
//         static constexpr std::string_view label = "enum Visibility";
//         static constexpr std::array<std::string_view, 3> names{"full", "status", "hidden"};
//     };
template <class E>
struct EnumNames;

// Describes a variant held in a struct and tagged by one key ("t"), written as an object
// whose first key is the tag followed by the alternative's fields, read with the tag
// anywhere in the object, or from an array [tag, fields...]. Every alternative is a
// described record.
//     template <> struct Tagged<ServerMsg> {
//         static constexpr std::string_view label = "internally tagged enum ServerMsg";
//         static constexpr std::string_view tag = "t";
//         static constexpr auto member = &ServerMsg::msg;   // the std::variant
//         static constexpr std::array<std::string_view, 4> names{...};  // per alternative
//     };
template <class T>
struct Tagged;

enum class FieldRule : std::uint8_t { required, optional, defaulted };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = is_optional<T>::value;

template <class T, class M>
struct Field {
    using record_type = T;
    using member_type = M;

    std::string_view name;
    M T::*member;
    FieldRule rule;
    std::string_view alias{};
    bool omit_when_none = false;

    constexpr Field also_named(std::string_view other) const {
        Field f = *this;
        f.alias = other;
        return f;
    }
    constexpr Field omitted_when_none() const {
        static_assert(is_optional_v<M>, "only an optional field can be left out");
        Field f = *this;
        f.omit_when_none = true;
        return f;
    }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
    return {name, member, is_optional_v<M> ? FieldRule::optional : FieldRule::required};
}

template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view name, M T::*member) {
    return {name, member, FieldRule::defaulted};
}

template <class T>
concept DescribedRecord = requires {
    Record<T>::label;
    Record<T>::fields;
};
template <class T>
concept DescribedEnum = std::is_enum_v<T> && requires {
    EnumNames<T>::names;
};
template <class T>
concept DescribedTagged = requires {
    Tagged<T>::label;
    Tagged<T>::tag;
    Tagged<T>::member;
    Tagged<T>::names;
};

// The value's name; the enumeration must be described.
template <DescribedEnum E>
constexpr std::string_view enum_name(E e) {
    return EnumNames<E>::names[static_cast<std::size_t>(e)];
}

}  // namespace hw

#include "model/record_codecs.hpp"

namespace hw {

template <class T>
std::expected<T, std::string> from_value(const json::Value& value, T initial = T{}) {
    ReadContext ctx(ReadMode::generic);
    if (!JsonCodec<T>::read(value, initial, ctx)) return std::unexpected(ctx.error());
    return initial;
}

namespace detail {
// The fault of a direct read followed by " at line L column C".
std::string placed_error(const ReadContext& ctx, std::string_view text);
}  // namespace detail

template <class T>
std::expected<T, std::string> read_json(std::string_view text, T initial = T{}) {
    auto parsed = json::parse(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    ReadContext ctx(ReadMode::direct);
    if (!JsonCodec<T>::read(*parsed, initial, ctx)) {
        return std::unexpected(detail::placed_error(ctx, text));
    }
    return initial;
}

template <class T>
void append_json(std::string& out, const T& value) {
    JsonCodec<T>::write(out, value);
}

template <class T>
std::string to_json(const T& value) {
    std::string out;
    JsonCodec<T>::write(out, value);
    return out;
}

template <class T>
json::Value to_value(const T& value) {
    return JsonCodec<T>::to_value(value);
}

template <class T>
std::string to_json_pretty(const T& value) {
    return json::write_pretty(JsonCodec<T>::to_value(value));
}

}  // namespace hw
