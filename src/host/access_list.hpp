// Which built-in operations of the framework a page may call: entries keyed by
// "module:operation", each with the grants that allow it for windows by label
// and pages by origin. The program's own commands are never looked up here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hw {

enum class PageOrigin { Local, Remote };

struct AccessGrant {
    std::vector<std::string> windows;   // label patterns; "*" matches any run of characters
    std::vector<std::string> webviews;  // web-view label patterns
    PageOrigin origin = PageOrigin::Local;
    bool operator==(const AccessGrant&) const = default;
};

struct AccessEntry {
    std::string key;  // "module:operation"
    std::vector<AccessGrant> grants;
};

// Ordered by key.
using AccessList = std::vector<AccessEntry>;

// Whether a page at `origin` in the window `window_label` may call `key`.
bool access_allowed(const AccessList& list, std::string_view key, std::string_view window_label,
                    PageOrigin origin);

// Shell-style match of a label against a pattern where "*" stands for any run.
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace hw
