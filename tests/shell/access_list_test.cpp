/*
 * Checks the access list built by app::resolve_access_list and the two functions that decide with
 * it. The list is first pinned as a whole by size, order, grants and entries per module. Single
 * calls are then put to access_allowed, and label_matches is tried on bare patterns without a
 * list. The cases stand in tables, and a failure prints the row's own inputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app/permissions.hpp"
#include "host/access_list.hpp"

namespace hw {
namespace {

TEST(AccessList, the_grant_resolves_to_one_hundred_entries_in_key_order) {
    const AccessList list = app::resolve_access_list();
    ASSERT_EQ(list.size(), 100u);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                               [](const AccessEntry& a, const AccessEntry& b) { return a.key < b.key; }));

    std::map<std::string, std::size_t> per_module;
    for (const auto& entry : list) {
        // The module is the text before the colon, so "event:listen" counts under "event". A key
        // without a colon would count under its whole text, because substr then takes everything.
        ++per_module[entry.key.substr(0, entry.key.find(':'))];
        const std::size_t expected_grants = entry.key.starts_with("event:") ? 2 : 1;
        EXPECT_EQ(entry.grants.size(), expected_grants) << entry.key;
        for (const auto& grant : entry.grants) {
            EXPECT_EQ(grant.windows, std::vector<std::string>{"dashboard"}) << entry.key;
            EXPECT_TRUE(grant.webviews.empty()) << entry.key;
            EXPECT_EQ(grant.origin, PageOrigin::Local) << entry.key;
        }
    }
    // The counts add up to the 100 entries asserted above. Whole maps are compared, so a module
    // that is new or gone fails as well as a changed count.
    EXPECT_EQ(per_module, (std::map<std::string, std::size_t>{
                              {"app", 8}, {"autostart", 3}, {"event", 4}, {"image", 5}, {"menu", 22},
                              {"path", 9}, {"resources", 1}, {"tray", 16}, {"webview", 4}, {"window", 28}}));
}

TEST(AccessList, calls_are_granted_only_to_the_dashboard_at_the_local_origin) {
    const AccessList list = app::resolve_access_list();
    struct Case {
        const char* key;
        const char* window;
        PageOrigin origin;
        bool allowed;
    };
    // "dashboard-2" and "Dashboard" show that the window must match in full and in case. The last
    // two rows ask for a module without a command and for an empty key, and neither is granted.
    const Case cases[] = {
        {"event:listen", "dashboard", PageOrigin::Local, true},
        {"event:unlisten", "dashboard", PageOrigin::Local, true},
        {"event:listen", "dashboard-2", PageOrigin::Local, false},
        {"event:listen", "Dashboard", PageOrigin::Local, false},
        {"event:listen", "", PageOrigin::Local, false},
        {"event:listen", "dashboard", PageOrigin::Remote, false},
        {"tray:set_title", "dashboard", PageOrigin::Local, true},
        {"autostart:enable", "dashboard", PageOrigin::Local, true},
        {"window:set_title", "dashboard", PageOrigin::Local, false},
        {"window:close", "dashboard", PageOrigin::Local, false},
        {"event", "dashboard", PageOrigin::Local, false},
        {"", "dashboard", PageOrigin::Local, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(access_allowed(list, c.key, c.window, c.origin), c.allowed) << c.key << " from " << c.window;
}

TEST(AccessList, label_patterns) {
    struct Case {
        const char* pattern;
        const char* label;
        bool matches;
    };
    // A star stands for any run of characters, the empty one included: "d*b*d" fits "dashboard" as
    // d, "ash", b, "oar", d. Text after the last star must end the label, so "d*x" fails.
    const Case cases[] = {
        {"dashboard", "dashboard", true}, {"dashboard", "dashboards", false}, {"dash*", "dashboard", true},
        {"*", "", true},                  {"*board", "dashboard", true},      {"d*b*d", "dashboard", true},
        {"d*x", "dashboard", false},      {"", "", true},                     {"", "x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " ~ " << c.label;
}

}  // namespace
}  // namespace hw
