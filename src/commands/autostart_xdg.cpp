#include "commands/autostart_xdg.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "model/quoted_text.hpp"

namespace hw {

namespace {

// The escapes of a Desktop Entry string value.
std::string escape_string_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::string describe(const std::error_code& ec) { return ec.message(); }

class UnavailableAutostart final : public Autostart {
public:
    explicit UnavailableAutostart(std::string reason) : reason_(std::move(reason)) {}
    std::expected<bool, std::string> is_enabled() override { return std::unexpected(reason_); }
    std::expected<void, std::string> enable() override { return std::unexpected(reason_); }
    std::expected<void, std::string> disable() override { return std::unexpected(reason_); }

private:
    std::string reason_;
};

// True when the [Desktop Entry] group says Hidden=true: the entry then counts as deleted.
bool says_hidden(std::istream& in) {
    bool in_main_group = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with('[')) {
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        if (key != "Hidden") continue;
        std::string value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        return value == "true";
    }
    return false;
}

}  // namespace

std::string desktop_exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        switch (c) {
            case '"':
            case '`':
            case '$':
            case '\\':
                quoted += '\\';
                quoted += c;
                break;
            case '%': quoted += "%%"; break;
            default: quoted += c;
        }
    }
    quoted += '"';
    return escape_string_value(quoted);
}

std::expected<std::filesystem::path, std::string> xdg_autostart_dir(const EnvLookup& env) {
    if (auto config = env("XDG_CONFIG_HOME"); config && !config->empty()) {
        std::filesystem::path path(*config);
        // A relative value is invalid by the base-directory rules and is ignored.
        if (path.is_absolute()) return path / "autostart";
    }
    if (auto home = env("HOME"); home && !home->empty()) {
        std::filesystem::path path(*home);
        if (path.is_absolute()) return path / ".config" / "autostart";
    }
    return std::unexpected(std::string("Couldn't find the autostart folder: neither "
                                       "XDG_CONFIG_HOME nor HOME is an absolute path"));
}

XdgAutostart::XdgAutostart(std::filesystem::path autostart_dir, std::string entry_name,
                           std::string display_name, std::filesystem::path executable)
    : dir_(std::move(autostart_dir)),
      entry_path_(dir_ / (entry_name + ".desktop")),
      display_name_(std::move(display_name)),
      executable_(std::move(executable)) {}

std::expected<XdgAutostart, std::string> XdgAutostart::for_current_user(
    std::string entry_name, std::string display_name) {
    auto dir = xdg_autostart_dir([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    });
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("Couldn't find the program's executable: " + describe(ec));
    return XdgAutostart(std::move(*dir), std::move(entry_name), std::move(display_name),
                        std::move(exe));
}

std::string XdgAutostart::entry_text() const {
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Version=1.0\n";
    text += "Name=" + escape_string_value(display_name_) + "\n";
    text += "Exec=" + desktop_exec_argument(executable_.native()) + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

std::expected<bool, std::string> XdgAutostart::is_enabled() {
    std::error_code ec;
    const auto status = std::filesystem::status(entry_path_, ec);
    if (status.type() == std::filesystem::file_type::not_found) return false;
    if (ec) return std::unexpected("Couldn't read " + entry_path_.string() + ": " + describe(ec));
    if (status.type() != std::filesystem::file_type::regular) {
        return std::unexpected("Couldn't read " + entry_path_.string() + ": not a file");
    }
    std::ifstream in(entry_path_, std::ios::binary);
    if (!in) return std::unexpected("Couldn't read " + entry_path_.string());
    return !says_hidden(in);
}

std::expected<void, std::string> XdgAutostart::enable() {
    // GLib looks the program up before it turns "%%" back into "%", so such an entry is
    // written correctly and yet never starts.
    if (executable_.native().find('%') != std::string::npos) {
        std::string text = "Can't start at login from a program path that holds '%': ";
        append_quoted(text, executable_.native());
        return std::unexpected(std::move(text));
    }
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) return std::unexpected("Couldn't create " + dir_.string() + ": " + describe(ec));

    // Written beside the entry and renamed over it, so a desktop session never reads half
    // an entry; the temporary name does not end in ".desktop" and is never taken for one.
    auto temporary = entry_path_;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return std::unexpected("Couldn't write " + temporary.string());
        out << entry_text();
        out.flush();
        if (!out) {
            out.close();
            std::filesystem::remove(temporary, ec);
            return std::unexpected("Couldn't write " + temporary.string());
        }
    }
    std::filesystem::rename(temporary, entry_path_, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return std::unexpected("Couldn't write " + entry_path_.string() + ": " + describe(ec));
    }
    return {};
}

std::expected<void, std::string> XdgAutostart::disable() {
    std::error_code ec;
    std::filesystem::remove(entry_path_, ec);
    // No entry (also when its folder is missing or not a folder) is already disabled.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        return std::unexpected("Couldn't remove " + entry_path_.string() + ": " + describe(ec));
    }
    return {};
}

std::shared_ptr<Autostart> current_user_autostart(std::string entry_name,
                                                  std::string display_name) {
    auto autostart = XdgAutostart::for_current_user(std::move(entry_name), std::move(display_name));
    if (!autostart) return std::make_shared<UnavailableAutostart>(std::move(autostart.error()));
    return std::make_shared<XdgAutostart>(std::move(*autostart));
}

}  // namespace hw
