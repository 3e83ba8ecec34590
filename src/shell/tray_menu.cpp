#include "shell/tray_menu.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace hw::shell {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at `i` and advances; an ill-formed sequence gives
// U+FFFD and advances past its first byte only.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    if (i + length > s.size()) {
        ++i;
        return kReplacement;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        c = (c << 6) | (next & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += length;
    return c;
}

void append_scalar(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool breaks_a_line(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Embeddings, overrides and isolates reorder the text that follows them.
bool reorders(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

constexpr std::string_view kLeftToRightMark = "\u200E";
constexpr std::string_view kFirstStrongIsolate = "\u2068";
constexpr std::string_view kPopDirectionalIsolate = "\u2069";
constexpr std::string_view kDash = " \u2014 ";

// A menu line made of pieces: text is cleaned and counted against
// kMaxMenuLineChars; the marks of our own isolates are not counted, and an
// isolate open where the line is cut is closed after the "…".
class LineWriter {
public:
    void text(std::string_view text) {
        for (std::size_t i = 0; i < text.size() && !cut_;) {
            const char32_t c = next_scalar(text, i);
            if (breaks_a_line(c) || reorders(c)) continue;
            if (kept_ == kMaxMenuLineChars) {
                // One character too many: stop reading, however long the rest is.
                out_.resize(cut_at_);
                out_ += "\u2026";
                if (open_at_cut_) out_ += kPopDirectionalIsolate;
                cut_ = true;
                return;
            }
            append_scalar(out_, c);
            ++kept_;
            if (kept_ == kMaxMenuLineChars - 1) mark_cut();
        }
    }
    void raw(std::string_view mark) {
        if (!cut_) out_ += mark;
    }
    void open_isolate() {
        if (cut_) return;
        out_ += kFirstStrongIsolate;
        open_ = true;
    }
    void close_isolate() {
        if (cut_) return;
        out_ += kPopDirectionalIsolate;
        open_ = false;
        // An isolate closed right at the cut stays before the "…".
        if (kept_ == kMaxMenuLineChars - 1) mark_cut();
    }
    void isolated(std::string_view text) {
        open_isolate();
        this->text(text);
        close_isolate();
    }
    std::string take() { return std::move(out_); }

private:
    void mark_cut() {
        cut_at_ = out_.size();
        open_at_cut_ = open_;
    }
    std::string out_;
    std::size_t kept_ = 0;
    std::size_t cut_at_ = 0;  // the end of the first kMaxMenuLineChars - 1 characters
    bool open_ = false;
    bool open_at_cut_ = false;
    bool cut_ = false;
};

bool is_duration(std::string_view text) {
    if (text == "<1m") return true;
    if (text.size() < 2 || (text.back() != 'm' && text.back() != 'h' && text.back() != 'd')) return false;
    return std::all_of(text.begin(), text.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

// A friend's line as the model writes it, "{mark} {name} — {status}", where
// an online friend's status may be "{application}" or "{application} · {duration}".
// The name and the application's name are the friend's own text.
struct FriendLineParts {
    std::string_view lead;  // the mark and its space
    std::string_view name;
    std::string_view application;
    std::string_view status;  // what follows the application, or the whole status
};

std::optional<FriendLineParts> split_friend_line(std::string_view label) {
    constexpr std::string_view kOnlineMark = "\u25CF";
    constexpr std::string_view kOnline = " \u2014 Online";
    constexpr std::string_view kDot = " \u00B7 ";
    const std::size_t space = label.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    FriendLineParts parts;
    parts.lead = label.substr(0, space + 1);
    const std::string_view mark = label.substr(0, space);
    const std::string_view body = label.substr(space + 1);
    // Idle and offline statuses are ours, so the name runs to the last dash;
    // an application's name may hold one too, so there it ends at the first.
    std::size_t dash = std::string_view::npos;
    const bool online = mark == kOnlineMark;
    if (!online) dash = body.rfind(kDash);
    else if (body.ends_with(kOnline)) dash = body.size() - kOnline.size();
    else dash = body.find(kDash);
    if (dash == std::string_view::npos) return std::nullopt;
    parts.name = body.substr(0, dash);
    const std::string_view status = body.substr(dash + kDash.size());
    if (!online || status == "Online") {
        parts.status = status;
        return parts;
    }
    parts.application = status;
    if (const std::size_t dot = status.rfind(kDot);
        dot != std::string_view::npos && is_duration(status.substr(dot + kDot.size()))) {
        parts.application = status.substr(0, dot);
        parts.status = status.substr(dot);
    }
    return parts;
}

// The friend's texts are isolated so that their direction cannot reorder the
// line around them. Pango takes a line's direction from its first strong
// character even inside an isolate, so the line starts with a left-to-right
// mark as well: the dot, name, dash and status then keep their order in GTK
// hosts as in Qt ones.
std::string friend_menu_line(std::string_view label) {
    const auto parts = split_friend_line(label);
    if (!parts) return menu_line(label);
    LineWriter line;
    line.raw(kLeftToRightMark);
    line.text(parts->lead);
    line.isolated(parts->name);
    line.text(kDash);
    if (!parts->application.empty()) line.isolated(parts->application);
    line.text(parts->status);
    return line.take();
}

}  // namespace

bool MenuSpec::Submenu::operator==(const Submenu&) const = default;

MenuSpec MenuSpec::plain_item(std::string id, std::string label) {
    return MenuSpec{Item{std::move(id), std::move(label), true}};
}

std::string menu_line(std::string_view text) {
    LineWriter line;
    line.text(text);
    return line.take();
}

std::vector<MenuSpec> person_menu_items(const std::vector<FriendLine>& lines) {
    std::vector<MenuSpec> items;
    items.reserve(lines.size());
    for (const FriendLine& line : lines)
        items.push_back(MenuSpec::plain_item("person:" + line.id, friend_menu_line(line.label)));
    return items;
}

std::vector<std::string> collect_menu_ids(const std::vector<MenuSpec>& menu) {
    std::vector<std::string> ids;
    auto walk = [&](const auto& self, const std::vector<MenuSpec>& entries) -> void {
        for (const MenuSpec& entry : entries) {
            if (const auto* item = std::get_if<MenuSpec::Item>(&entry.value)) {
                ids.push_back(item->id);
            } else if (const auto* check = std::get_if<MenuSpec::Check>(&entry.value)) {
                ids.push_back(check->id);
            } else if (const auto* sub = std::get_if<MenuSpec::Submenu>(&entry.value)) {
                ids.push_back(sub->id);
                self(self, sub->items);
            }
        }
    };
    walk(walk, menu);
    return ids;
}

std::vector<MenuSpec> tray_menu_spec(const TrayModel& model) {
    std::vector<MenuSpec> menu;
    menu.push_back(MenuSpec{MenuSpec::Item{"header", menu_line(model.header), false}});
    if (model.signed_in) {
        menu.push_back(MenuSpec{MenuSpec::Separator{}});
        for (std::size_t i = 0; i < model.sections.size(); ++i) {
            const TraySection& section = model.sections[i];
            const std::string n = std::to_string(i);
            menu.push_back(MenuSpec{MenuSpec::Item{"section:" + n, menu_line(section.title), false}});
            for (MenuSpec& item : person_menu_items(section.visible)) menu.push_back(std::move(item));
            if (!section.more.empty()) {
                menu.push_back(MenuSpec{MenuSpec::Submenu{
                                       "more:" + n, "More (" + std::to_string(section.more.size()) + ")",
                                       person_menu_items(section.more)}});
            }
            if (!section.offline.empty()) {
                menu.push_back(MenuSpec{MenuSpec::Submenu{
                                       "offline:" + n,
                                       "Offline (" + std::to_string(section.offline.size()) + ")",
                                       person_menu_items(section.offline)}});
            }
        }
        menu.push_back(MenuSpec{MenuSpec::Separator{}});
        menu.push_back(MenuSpec{MenuSpec::Check{"toggle:share", "Share what I'm using", model.share_checked}});
        menu.push_back(MenuSpec{MenuSpec::Check{"toggle:invisible", "Invisible", model.invisible_checked}});
    }
    menu.push_back(MenuSpec{MenuSpec::Separator{}});
    menu.push_back(MenuSpec::plain_item("open", "Open Hearthwick\u2026"));
    menu.push_back(MenuSpec::plain_item("quit", "Quit"));
    return menu;
}

}  // namespace hw::shell
