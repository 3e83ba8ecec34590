// What the page may call of the framework's built-in operations: the one grant
// the program makes (window "dashboard", local pages, the core default set, the
// start-at-login set and the event set once more) and the access list it resolves to.
#pragma once

#include <string_view>
#include <vector>

#include "host/access_list.hpp"

namespace hw::app {

inline constexpr std::string_view kDashboardLabel = "dashboard";

struct PermissionSet {
    std::string_view name;
    std::vector<std::string_view> operations;  // "module:operation"
};

// The default sets of the built-in modules and of the start-at-login facility.
const std::vector<PermissionSet>& default_permission_sets();

// The sets the program's grant names, in order (the event set appears twice).
std::vector<std::string_view> granted_sets();

// One entry per operation of the granted sets, ordered by key, one grant per
// naming of its set.
AccessList resolve_access_list();

}  // namespace hw::app
