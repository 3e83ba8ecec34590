/*
 * Answers the page's JSON requests. handle parses the text and picks a path by its "op": an invoke
 * goes to the command handler together with a callback that writes the reply, while listen and
 * unlisten change the subscription list and answer before handle returns. Refusals go out through
 * error_reply, so the page gets a text it can show. listeners and forget_window work on the same
 * list, by window label.
 */
#include "host/page_bridge.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "host/json_members.hpp"
#include "model/json_parse.hpp"
#include "model/json_write.hpp"
#include "model/quoted_text.hpp"

namespace hw {

namespace {

// A page-given name in a refusal: escaped and cut, so it stays one short line.
std::string quote_name(std::string_view text) {
    std::string out = "\"";
    append_escaped(out, text, max_quoted_chars);
    return out + "\"";
}

// A whole, non-negative event id as JavaScript numbers carry it.
std::optional<std::uint64_t> event_id_member(const json::Value& object) {
    const json::Value* member = object.find("eventId");
    if (!member) return std::nullopt;
    if (member->is_uint64()) return member->as_uint64();
    if (member->is_int64() && member->as_int64() >= 0)
        return static_cast<std::uint64_t>(member->as_int64());
    // A double is taken only when whole and below 2^53, above which not every whole number has a
    // double of its own: 3.0 gives 3, while 3.5 and -1.0 give none.
    if (member->is_double()) {
        const double d = member->as_double();
        if (d >= 0 && d < 9007199254740992.0 && std::floor(d) == d)
            return static_cast<std::uint64_t>(d);
    }
    return std::nullopt;
}

// The same text as the command layer's refusal of an unknown name.
std::string command_not_found(std::string_view command) {
    std::string out = "Command ";
    append_escaped(out, command, max_quoted_chars);
    return out + " not found";
}

// Only the window label is quoted here; a key that comes from the page has to be quoted by the
// caller, as handle does.
std::string not_allowed(std::string_view key, std::string_view window_label) {
    return "Not allowed: " + std::string(key) + " for the window " + quote_name(window_label);
}

}  // namespace

std::string PageBridge::ok_reply(const json::Value& value) {
    std::string out = "{\"ok\":true,\"value\":";
    json::append_compact(out, value);
    out += '}';
    return out;
}

std::string PageBridge::error_reply(const json::Value& error) {
    std::string out = "{\"ok\":false,\"error\":";
    json::append_compact(out, error);
    out += '}';
    return out;
}

void PageBridge::handle(std::string_view window_label, PageOrigin origin,
                        std::string_view request_text,
                        std::function<void(std::string reply)> answer) {
    // Holds `answer` by reference, so it must not be called once `answer` has been moved into the
    // shared callback below.
    auto refuse = [&](std::string text) { answer(error_reply(json::Value(std::move(text)))); };

    auto request = json::parse(request_text);
    const std::string* op = request && request->is_object() ? string_member(*request, "op") : nullptr;
    if (!op) return refuse("Invalid request: expected an object with an \"op\"");

    if (*op == "invoke") {
        const std::string* command = string_member(*request, "cmd");
        const json::Value* args = request->find("args");
        if (!command || !args || !args->is_object())
            return refuse("Invalid request: \"invoke\" needs a \"cmd\" text and an \"args\" object");
        if (!command_handler_) return refuse(command_not_found(*command));
        // Shared so that copies of the call answer at most once between them; a
        // handler that drops every copy unanswered leaves the page waiting.
        auto once = std::make_shared<std::function<void(std::string)>>(std::move(answer));
        // `args` points to const, so the member is looked up a second time to be moved out instead
        // of copied.
        command_handler_(CommandCall{
            .command = *command,
            .args = std::move(*request->find("args")),
            .answer =
                [once](bool ok, json::Value value) {
                    if (!*once) return;
                    // Emptied before the call, so a copy used again from within `give` finds
                    // nothing left to call.
                    auto give = std::exchange(*once, nullptr);
                    give(ok ? ok_reply(value) : error_reply(value));
                },
        });
        return;
    }

    if (*op == "listen" || *op == "unlisten") {
        const std::string key = "event:" + *op;
        if (!access_allowed(access_list_, key, window_label, origin))
            return refuse(not_allowed(key, window_label));
        const std::string* event = string_member(*request, "event");
        if (!event || event->empty())
            return refuse("Invalid request: \"" + *op + "\" needs an \"event\" name");
        if (*op == "listen") {
            // Ids count on across windows and events. Listening twice to one event adds two
            // entries, say 1 and 2, and each needs its own unlisten.
            const std::uint64_t id = next_event_id_++;
            listeners_.push_back({std::string(window_label), *event, id});
            return answer(ok_reply(json::Value(id)));
        }
        auto id = event_id_member(*request);
        if (!id) return refuse("Invalid request: \"unlisten\" needs an \"eventId\" number");
        // All three must match, so a page cannot end another window's subscription. An id that
        // matches nothing still gets a success reply with null.
        std::erase_if(listeners_, [&](const Listener& l) {
            return l.window == window_label && l.event == *event && l.id == *id;
        });
        return answer(ok_reply(json::Value(nullptr)));
    }

    // Any other built-in operation: checked first, and none of them is served.
    if (!access_allowed(access_list_, *op, window_label, origin))
        return refuse(not_allowed(quote_name(*op), window_label));
    refuse("Not supported: " + *op);
}

std::vector<std::uint64_t> PageBridge::listeners(std::string_view window_label,
                                                 std::string_view event) const {
    std::vector<std::uint64_t> ids;
    for (const auto& l : listeners_)
        if (l.window == window_label && l.event == event) ids.push_back(l.id);
    return ids;
}

// next_event_id_ is not reset here, so a freshly loaded page gets ids the old one never had.
void PageBridge::forget_window(std::string_view window_label) {
    std::erase_if(listeners_, [&](const Listener& l) { return l.window == window_label; });
}

}  // namespace hw
