#include "commands/args.hpp"

#include "model/quoted_text.hpp"

namespace hw {

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view detail) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += detail;
    return text;
}

std::string state_not_managed_text(std::string_view command, std::string_view parameter) {
    std::string text = "state not managed for field `";
    text += parameter;
    text += "` on command `";
    text += command;
    text += "`. You must call `.manage()` before using this command";
    return text;
}

std::string command_not_found_text(std::string_view command) {
    // The name is the page's: escaped and cut, so the text stays one short line.
    std::string text = "Command ";
    append_escaped(text, command, max_quoted_chars);
    text += " not found";
    return text;
}

std::expected<const json::Value*, std::string> argument_value(std::string_view command,
                                                              const InvokePayload& payload,
                                                              std::string_view key) {
    if (std::holds_alternative<std::vector<std::uint8_t>>(payload)) {
        std::string detail = "command ";
        detail += command;
        detail += " expected a value for key ";
        detail += key;
        detail += " but the IPC call used a bytes payload";
        return std::unexpected(invalid_args_text(command, key, detail));
    }
    // Arguments that are not an object have no keys at all; of a repeated key the last
    // one counts, as for every generic value.
    if (const json::Value* value = std::get<json::Value>(payload).find(key)) return value;
    std::string detail = "command ";
    detail += command;
    detail += " missing required key ";
    detail += key;
    return std::unexpected(invalid_args_text(command, key, detail));
}

}  // namespace hw
