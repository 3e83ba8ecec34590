#include "model/json_write.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hw::json {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// True for the bytes a JSON string cannot hold as they are.
constexpr bool needs_escape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default: {
            const char u[6] = {'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 0xF]};
            out.append(u, sizeof u);
        }
    }
}

#if defined(__SSE2__)
// One bit per byte of v, set where the byte needs an escape: below 0x20, a quotation mark
// or a backslash.
unsigned escape_mask(__m128i v) {
    const __m128i last_control = _mm_set1_epi8(0x1F);
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control);
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
}

__m128i load16(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
__m128i load8(const char* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
#endif

// How many leading bytes of s need no escape. Where SSE2 is at hand, 16 bytes are looked at
// in one step; the last block overlaps the one before, and its repeated bytes are plain.
std::size_t plain_prefix(std::string_view s) {
    const char* p = s.data();
    const std::size_t n = s.size();
#if defined(__SSE2__)
    if (n >= 16) {
        for (std::size_t i = 0;; i += 16) {
            if (i + 16 > n) i = n - 16;
            if (const unsigned mask = escape_mask(load16(p + i))) {
                return i + static_cast<std::size_t>(std::countr_zero(mask));
            }
            if (i + 16 == n) return n;
        }
    }
    if (n >= 8) {  // the first eight bytes and the last eight, side by side
        const unsigned mask = escape_mask(_mm_unpacklo_epi64(load8(p), load8(p + n - 8)));
        if (mask & 0xFF) return static_cast<std::size_t>(std::countr_zero(mask));
        if (mask) return n - 8 + static_cast<std::size_t>(std::countr_zero(mask >> 8));
        return n;
    }
#endif
    std::size_t i = 0;
    while (i < n && !needs_escape(static_cast<unsigned char>(p[i]))) ++i;
    return i;
}

// Appends at most `most` bytes that write(p) stores from p on and counts; one capacity
// check for the lot instead of one per piece (the string still grows geometrically).
template <class Write>
void append_in_place(std::string& out, std::size_t most, Write write) {
    const std::size_t at = out.size();
    out.resize_and_overwrite(at + most, [&](char* p, std::size_t) { return at + write(p + at); });
}

void indent(std::string& out, std::size_t level) {
    out.append(2 * level, ' ');
}

void append_pretty(std::string& out, const Value& value, std::size_t level) {
    if (value.is_array() && !value.as_array().empty()) {
        out += "[\n";
        const Array& items = value.as_array();
        for (std::size_t i = 0; i < items.size(); ++i) {
            indent(out, level + 1);
            append_pretty(out, items[i], level + 1);
            out += i + 1 < items.size() ? ",\n" : "\n";
        }
        indent(out, level);
        out += ']';
    } else if (value.is_object() && !value.as_object().empty()) {
        out += "{\n";
        const Object& members = value.as_object();
        for (std::size_t i = 0; i < members.size(); ++i) {
            indent(out, level + 1);
            append_string(out, members[i].first);
            out += ": ";
            append_pretty(out, members[i].second, level + 1);
            out += i + 1 < members.size() ? ",\n" : "\n";
        }
        indent(out, level);
        out += '}';
    } else {
        append_compact(out, value);
    }
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
    std::size_t run = plain_prefix(s);
    if (run == s.size()) {  // most texts need no escape at all
        append_in_place(out, s.size() + 2, [s](char* p) {
            p[0] = '"';
            std::memcpy(p + 1, s.data(), s.size());
            p[s.size() + 1] = '"';
            return s.size() + 2;
        });
        return;
    }
    out += '"';
    // Runs of plain bytes are copied whole.
    for (;; run = plain_prefix(s)) {
        out.append(s.data(), run);
        if (run == s.size()) break;
        append_escape(out, static_cast<unsigned char>(s[run]));
        s.remove_prefix(run + 1);
    }
    out += '"';
}

void append_int(std::string& out, long long i) {
    append_in_place(out, 20, [i](char* p) {
        return static_cast<std::size_t>(std::to_chars(p, p + 20, i).ptr - p);
    });
}

void append_uint(std::string& out, unsigned long long u) {
    append_in_place(out, 20, [u](char* p) {
        return static_cast<std::size_t>(std::to_chars(p, p + 20, u).ptr - p);
    });
}

void append_double(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, r.ptr);
    // Keep it a floating-point number when read back.
    if (std::find_if(buf, r.ptr, [](char c) { return c == '.' || c == 'e'; }) == r.ptr) {
        out += ".0";
    }
}

void append_compact(std::string& out, const Value& value) {
    switch (value.kind()) {
        case Kind::null:
            out += "null";
            return;
        case Kind::boolean:
            out += value.as_bool() ? "true" : "false";
            return;
        case Kind::int64:
            append_int(out, value.as_int64());
            return;
        case Kind::uint64:
            append_uint(out, value.as_uint64());
            return;
        case Kind::double_:
            append_double(out, value.as_double());
            return;
        case Kind::string:
            append_string(out, value.as_string());
            return;
        case Kind::array: {
            out += '[';
            bool first = true;
            for (const Value& item : value.as_array()) {
                if (!first) out += ',';
                first = false;
                append_compact(out, item);
            }
            out += ']';
            return;
        }
        case Kind::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.as_object()) {
                if (!first) out += ',';
                first = false;
                append_string(out, key);
                out += ':';
                append_compact(out, member);
            }
            out += '}';
            return;
        }
    }
}

std::string write_compact(const Value& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

namespace {

// No compact text of the value is longer: each byte of a string escapes to at most six.
std::size_t compact_bound(const Value& value) {
    switch (value.kind()) {
        case Kind::string:
            return 2 + 6 * value.as_string().size();
        case Kind::array: {
            std::size_t size = 2;
            for (const Value& item : value.as_array()) size += compact_bound(item) + 1;
            return size;
        }
        case Kind::object: {
            std::size_t size = 2;
            for (const auto& [key, item] : value.as_object()) {
                size += 2 + 6 * key.size() + 1 + compact_bound(item) + 1;
            }
            return size;
        }
        default:
            return 32;  // null, booleans and every number
    }
}

}  // namespace

std::string write_compact_once(const Value& value) {
    std::string out;
    out.reserve(compact_bound(value));
    append_compact(out, value);
    return out;
}

std::string write_pretty(const Value& value) {
    std::string out;
    append_pretty(out, value, 0);
    return out;
}

Value sorted_object(Object members) {
    // Stable, so among equal keys the last given stays last and is the one kept.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Object unique;
    unique.reserve(members.size());
    for (auto& member : members) {
        if (!unique.empty() && unique.back().first == member.first) {
            unique.back().second = std::move(member.second);
        } else {
            unique.push_back(std::move(member));
        }
    }
    return Value(std::move(unique));
}

Value sorted_deep(Value value) {
    if (value.is_array()) {
        for (Value& item : value.as_array()) item = sorted_deep(std::move(item));
        return value;
    }
    if (!value.is_object()) return value;
    Object members = std::move(value.as_object());
    for (auto& member : members) member.second = sorted_deep(std::move(member.second));
    return sorted_object(std::move(members));
}

}  // namespace hw::json
