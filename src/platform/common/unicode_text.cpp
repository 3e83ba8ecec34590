#include "platform/common/unicode_text.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/common/utf16.hpp"

namespace hw {
namespace {

struct LowerRun {
    char32_t first;
    char32_t last;
    std::int32_t stride;
    std::int32_t delta;
};
struct CodeRange {
    char32_t first;
    char32_t last;
};

#include "platform/common/lower_table.inc"

template <std::size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t cp) {
    auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                               [](char32_t value, const CodeRange& r) { return value < r.first; });
    return it != std::begin(table) && cp <= std::prev(it)->last;
}

char32_t simple_lower(char32_t cp) {
    auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                               [](char32_t value, const LowerRun& r) { return value < r.first; });
    if (it == std::begin(kLowerRuns)) return cp;
    const LowerRun& run = *std::prev(it);
    if (cp > run.last || (cp - run.first) % run.stride != 0) return cp;
    return static_cast<char32_t>(static_cast<std::int32_t>(cp) + run.delta);
}

bool is_cased(char32_t cp) { return in_ranges(kCasedRanges, cp); }
bool is_case_ignorable(char32_t cp) { return in_ranges(kCaseIgnorableRanges, cp); }

// Capital sigma at the end of a word becomes the final form.
bool is_final_sigma(const std::vector<char32_t>& cps, std::size_t at) {
    bool cased_before = false;
    for (std::size_t i = at; i-- > 0;) {
        if (is_case_ignorable(cps[i])) continue;
        cased_before = is_cased(cps[i]);
        break;
    }
    if (!cased_before) return false;
    for (std::size_t i = at + 1; i < cps.size(); ++i) {
        if (is_case_ignorable(cps[i])) continue;
        return !is_cased(cps[i]);
    }
    return true;
}

// White_Space code points in UTF-8; ASCII ones are handled byte-wise.
constexpr std::string_view kWideWhiteSpace[] = {
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool is_ascii_white_space(char c) { return (c >= 0x09 && c <= 0x0D) || c == ' '; }

std::size_t white_space_prefix(std::string_view s) {
    if (is_ascii_white_space(s.front())) return 1;
    for (std::string_view w : kWideWhiteSpace) {
        if (s.starts_with(w)) return w.size();
    }
    return 0;
}

std::size_t white_space_suffix(std::string_view s) {
    if (is_ascii_white_space(s.back())) return 1;
    for (std::string_view w : kWideWhiteSpace) {
        if (s.ends_with(w)) return w.size();
    }
    return 0;
}

}  // namespace

std::string unicode_lower(std::string_view utf8) {
    const std::vector<char32_t> cps = decode_utf8(utf8);
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t cp = cps[i];
        if (cp == 0x130) {  // Capital I with dot above: i followed by a combining dot
            append_utf8(out, 'i');
            append_utf8(out, 0x307);
        } else if (cp == 0x3A3) {
            append_utf8(out, is_final_sigma(cps, i) ? 0x3C2 : 0x3C3);
        } else {
            append_utf8(out, simple_lower(cp));
        }
    }
    return out;
}

std::string_view trim_white_space(std::string_view utf8) {
    while (!utf8.empty()) {
        const std::size_t n = white_space_prefix(utf8);
        if (n == 0) break;
        utf8.remove_prefix(n);
    }
    while (!utf8.empty()) {
        const std::size_t n = white_space_suffix(utf8);
        if (n == 0) break;
        utf8.remove_suffix(n);
    }
    return utf8;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

}  // namespace hw
