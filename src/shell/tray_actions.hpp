// What a click in the tray menu asks for, and doing it: the share toggle
// (through the settings file), the invisible toggle, the dashboard, quitting.
// Everything here runs on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace hw::shell {

class Application;

struct TrayAction {
    struct ToggleShare {
        bool operator==(const ToggleShare&) const = default;
    };
    struct ToggleInvisible {
        bool operator==(const ToggleInvisible&) const = default;
    };
    struct Open {
        bool operator==(const Open&) const = default;
    };
    struct Quit {
        bool operator==(const Quit&) const = default;
    };
    struct Person {
        std::string user_id;  // possibly empty
        bool operator==(const Person&) const = default;
    };

    std::variant<ToggleShare, ToggleInvisible, Open, Quit, Person> value;

    // Exact bytes: no case folding, no trimming. Ids of entries that cannot be
    // chosen (the header, section titles, submenus) give none.
    static std::optional<TrayAction> parse(std::string_view id);
    bool operator==(const TrayAction&) const = default;
};

// The tray icon's menu-event handler.
void on_tray_menu_event(const std::shared_ptr<Application>& app, std::string_view id);

void handle_tray_action(const std::shared_ptr<Application>& app, const TrayAction& action);

}  // namespace hw::shell
