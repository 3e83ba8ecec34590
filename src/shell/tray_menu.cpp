#include "shell/tray_menu.hpp"

#include <algorithm>
#include <cstdint>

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

}  // namespace

bool MenuSpec::Submenu::operator==(const Submenu&) const = default;

MenuSpec MenuSpec::plain_item(std::string id, std::string label) {
    return MenuSpec{Item{std::move(id), std::move(label), true}};
}

std::string menu_line(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), kMaxMenuLineChars * 4));
    std::size_t kept = 0;
    std::size_t cut_at = 0;  // the end of the first kMaxMenuLineChars - 1 characters
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_scalar(text, i);
        if (breaks_a_line(c) || reorders(c)) continue;
        if (kept == kMaxMenuLineChars) {
            // One character too many: stop reading, however long the rest is.
            out.resize(cut_at);
            out += "\u2026";
            return out;
        }
        append_scalar(out, c);
        ++kept;
        if (kept == kMaxMenuLineChars - 1) cut_at = out.size();
    }
    return out;
}

std::vector<MenuSpec> person_menu_items(const std::vector<FriendLine>& lines) {
    std::vector<MenuSpec> items;
    items.reserve(lines.size());
    for (const FriendLine& line : lines)
        items.push_back(MenuSpec::plain_item("person:" + line.id, menu_line(line.label)));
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
