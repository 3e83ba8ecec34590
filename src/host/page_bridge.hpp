// The host side of the page's bridge: requests {"op":"invoke"|"listen"|"unlisten",...}
// become command calls and event subscriptions; every built-in operation is
// checked against the access list first. Main thread only, platform free.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/access_list.hpp"
#include "host/desktop.hpp"

namespace hw {

class PageBridge {
public:
    explicit PageBridge(const AccessList& access_list) : access_list_(access_list) {}

    void set_command_handler(std::function<void(CommandCall)> handler) {
        command_handler_ = std::move(handler);
    }

    // One request text of the page in `window_label`. `answer` receives the
    // reply's JSON text ({"ok":true,"value":..} or {"ok":false,"error":..}),
    // at once or later from any thread (a command answering from a worker).
    void handle(std::string_view window_label, PageOrigin origin, std::string_view request_text,
                std::function<void(std::string reply)> answer);

    // Ids the page in `window_label` listens to `event` with, oldest first.
    std::vector<std::uint64_t> listeners(std::string_view window_label,
                                         std::string_view event) const;
    // The window's page is gone (or loaded afresh): its subscriptions end.
    void forget_window(std::string_view window_label);

    static std::string ok_reply(const json::Value& value);
    static std::string error_reply(const json::Value& error);

private:
    struct Listener {
        std::string window;
        std::string event;
        std::uint64_t id;
    };

    const AccessList& access_list_;
    std::function<void(CommandCall)> command_handler_;
    std::vector<Listener> listeners_;
    std::uint64_t next_event_id_ = 1;
};

}  // namespace hw
