/*
 * Decides whether a window may use a key: the key's entry must hold a grant for the given origin
 * with a window pattern that matches the label. In a pattern, "*" stands for any run of
 * characters, even an empty one.
 */
#include "host/access_list.hpp"

#include <algorithm>

namespace hw {

bool label_matches(std::string_view pattern, std::string_view label) {
    // Iterative glob with one backtrack point: linear in practice, no recursion.
    std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            // Lets the last star take one more character and retries. For "a*c" on "abcc", the c
            // at index 2 uses up the pattern too early, so matching resumes at index 3 and
            // succeeds.
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool access_allowed(const AccessList& list, std::string_view key, std::string_view window_label,
                    PageOrigin origin) {
    // The binary search needs the list sorted by key. An unknown key is refused.
    auto entry = std::lower_bound(list.begin(), list.end(), key,
                                  [](const AccessEntry& e, std::string_view k) { return e.key < k; });
    if (entry == list.end() || entry->key != key) return false;
    return std::any_of(entry->grants.begin(), entry->grants.end(), [&](const AccessGrant& grant) {
        if (grant.origin != origin) return false;
        return std::any_of(grant.windows.begin(), grant.windows.end(),
                           [&](const std::string& pattern) { return label_matches(pattern, window_label); });
    });
}

}  // namespace hw
