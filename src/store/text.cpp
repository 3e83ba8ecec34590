/*
 * Walks UTF-8 text one scalar value at a time with ICU's macros and builds lower-casing, trimming,
 * counting and label cleaning on that. next_scalar and previous_scalar take a position by
 * reference and move it past what they read, so loops advance even over ill-formed bytes, which
 * come back as U+FFFD. is_valid_utf8 uses the macro directly, because it must tell bad bytes from
 * a genuine U+FFFD.
 */
#include "store/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

namespace hw {

namespace {

constexpr UChar32 replacement_char = 0xFFFD;

// Decodes the scalar value at i and advances i; ill-formed bytes give U+FFFD.
UChar32 next_scalar(std::string_view s, std::size_t& i) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    auto index = static_cast<std::int32_t>(i);
    UChar32 c = 0;
    // Needs i below s.size(), since the macro reads the first byte without a bounds check. It sets
    // c negative for an ill-formed sequence.
    U8_NEXT(bytes, index, length, c);
    i = static_cast<std::size_t>(index);
    return c < 0 ? replacement_char : c;
}

// Decodes the value that ends just before end and moves end to its first byte. end must be above
// 0, as the macro steps back before it looks at the start limit.
UChar32 previous_scalar(std::string_view s, std::size_t& end) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    auto index = static_cast<std::int32_t>(end);
    UChar32 c = 0;
    U8_PREV(bytes, 0, index, c);
    end = static_cast<std::size_t>(index);
    return c < 0 ? replacement_char : c;
}

void append_scalar(std::string& out, UChar32 c) {
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    // The macro checks neither the room nor the value: c must be a scalar value, and the buffer
    // holds the longest UTF-8 form.
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buffer), length, c);
    out.append(buffer, static_cast<std::size_t>(length));
}

bool is_ascii(std::string_view s) {
    for (char ch : s) {
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    }
    return true;
}

// Tab and line feed fall under the first test, so strip_invisible_chars deletes them and puts no
// space in their place: "a", tab, "b" becomes "ab".
bool is_invisible(UChar32 c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

// Lower-cases UTF-16 text; the result may be longer than the input (İ gives i̇).
std::u16string lower_utf16(const std::u16string& input) {
    // The spare units let a slightly longer result fit at the first attempt. On overflow ICU
    // returns the length it needs, so the second attempt has enough room.
    std::u16string output(input.size() + 8, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const std::int32_t length = u_strToLower(
            reinterpret_cast<UChar*>(output.data()), static_cast<std::int32_t>(output.size()),
            reinterpret_cast<const UChar*>(input.data()), static_cast<std::int32_t>(input.size()),
            "", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            output.assign(static_cast<std::size_t>(length), u'\0');
            continue;
        }
        // A result that exactly fills the buffer has no room for a final NUL; ICU reports that as
        // a warning, which U_FAILURE does not count. On a real failure the text comes back
        // unchanged.
        if (U_FAILURE(status)) return input;
        output.resize(static_cast<std::size_t>(length));
        return output;
    }
    return input;
}

}  // namespace

namespace text {

std::string to_lower(std::string_view utf8) {
    // For pure ASCII the full mapping is just A-Z to a-z, so the detour through UTF-16 is skipped.
    // Empty text takes this way too.
    if (is_ascii(utf8)) {
        std::string out(utf8);
        for (char& ch : out) {
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        return out;
    }
    std::u16string wide;
    wide.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const UChar32 c = next_scalar(utf8, i);
        if (c <= 0xFFFF) {
            wide.push_back(static_cast<char16_t>(c));
        } else {
            // A value above U+FFFF needs two UTF-16 units: U+1F600 becomes D83D and DE00.
            wide.push_back(static_cast<char16_t>(U16_LEAD(c)));
            wide.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        }
    }
    const std::u16string lowered = lower_utf16(wide);
    std::string out;
    out.reserve(lowered.size());
    for (std::size_t i = 0; i < lowered.size();) {
        UChar32 c = 0;
        U16_NEXT(lowered.data(), i, lowered.size(), c);
        append_scalar(out, c);
    }
    return out;
}

// The result is a view into the caller's text and must not outlive it. Text that is all white
// space moves begin to the end, so the second loop does not run and the view is empty.
std::string_view trim(std::string_view utf8) {
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        std::size_t next = begin;
        if (!u_isUWhiteSpace(next_scalar(utf8, next))) break;
        begin = next;
    }
    std::size_t end = utf8.size();
    while (end > begin) {
        std::size_t previous = end;
        if (!u_isUWhiteSpace(previous_scalar(utf8, previous))) break;
        end = previous;
    }
    return utf8.substr(begin, end - begin);
}

std::size_t scalar_count(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < utf8.size(); ++count) next_scalar(utf8, i);
    return count;
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    // A size that does not survive the cast to ICU's 32-bit index is refused, so the loop never
    // runs on a shortened length.
    if (static_cast<std::size_t>(length) != bytes.size()) return false;
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace text

std::string strip_invisible_chars(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t start = i;
        const UChar32 c = next_scalar(utf8, i);
        if (is_invisible(c)) continue;
        if (c == replacement_char) {
            // Ill-formed bytes are written out as a real U+FFFD, so the result is valid UTF-8 even
            // when the input is not.
            append_scalar(out, c);
        } else {
            out.append(utf8.substr(start, i - start));
        }
    }
    return out;
}

std::optional<std::string> sanitize_label(std::string_view utf8) {
    constexpr std::size_t max_scalars = 64;
    // Stripping comes before trimming, because an invisible character at the edge would shield the
    // space behind it from the trim.
    const std::string stripped = strip_invisible_chars(utf8);
    std::string_view t = text::trim(stripped);
    std::size_t cut = 0;
    for (std::size_t n = 0; n < max_scalars && cut < t.size(); ++n) next_scalar(t, cut);
    // The cut can leave a space at the end: 63 letters, a space and another letter are cut to 64
    // values, and this trim leaves the 63 letters. cut is a byte offset that next_scalar leaves
    // between characters, so none is split.
    t = text::trim(t.substr(0, cut));
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace hw
