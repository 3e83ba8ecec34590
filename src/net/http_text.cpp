#include "net/http_text.hpp"

#include <cstdint>

namespace hw {

bool is_header_value(std::string_view bytes) {
    for (unsigned char c : bytes) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

struct Lead {
    int continuation = -1;  // -1: not a lead byte
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // bounds of the first continuation byte
};

Lead lead_of(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {1, 0x80, 0xBF};
    if (c == 0xE0) return {2, 0xA0, 0xBF};
    if (c == 0xED) return {2, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF) return {2, 0x80, 0xBF};
    if (c == 0xF0) return {3, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {3, 0x80, 0xBF};
    if (c == 0xF4) return {3, 0x80, 0x8F};
    return {};
}

// Decodes the scalar value starting at text[i] (text is valid UTF-8); advances i.
char32_t next_scalar(std::string_view text, std::size_t& i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t value = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) {
        value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += extra + 1;
    return value;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const Lead lead = lead_of(c);
        if (lead.continuation < 0) {
            out += replacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool whole = true;
        for (int k = 0; k < lead.continuation; ++k, ++j) {
            const unsigned char low = k == 0 ? lead.low : 0x80;
            const unsigned char high = k == 0 ? lead.high : 0xBF;
            if (j >= bytes.size() || static_cast<unsigned char>(bytes[j]) < low ||
                static_cast<unsigned char>(bytes[j]) > high) {
                whole = false;
                break;
            }
        }
        if (whole) {
            out.append(bytes.substr(i, j - i));
        } else {
            out += replacement;  // the valid prefix is swallowed; the offending byte is read again
        }
        i = j;
    }
    return out;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_white_space(next_scalar(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t probe = start;
        if (!is_white_space(next_scalar(text, probe))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace hw
