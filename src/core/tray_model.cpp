#include "core/tray_model.hpp"

#include <algorithm>

#include "core/friend_status.hpp"
#include "model/state_view.hpp"
#include "store/text.hpp"

namespace hw {

namespace {

using PersonRefs = std::vector<const PersonView*>;

// Each name is lower-cased once per sort, not per comparison; the sort moves
// only views of the keys.
struct Keyed {
    const PersonView* person;
    std::string_view key;
};

std::string_view glyph(PresenceStatus state) {
    switch (state) {
        case PresenceStatus::online: return "\u25CF";
        case PresenceStatus::idle: return "\u25D0";
        case PresenceStatus::offline: break;
    }
    return "\u25CB";
}

PersonRefs people_in(const std::vector<PersonView>& people, PresenceStatus state) {
    PersonRefs out;
    for (const auto& person : people) {
        if (person.presence.state == state) out.push_back(&person);
    }
    return out;
}

// Full lower case; plain ASCII (most names) lower-cases the same without ICU.
std::string sort_key(const std::string& name) {
    std::string key = name;
    for (char& c : key) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) return text::to_lower(name);
        if (u >= 'A' && u <= 'Z') c = static_cast<char>(u + ('a' - 'A'));
    }
    return key;
}

bool by_name_ci(const Keyed& a, const Keyed& b) { return a.key < b.key; }

bool by_last_seen(const Keyed& a, const Keyed& b) {
    const auto& sa = a.person->presence.lastSeen;
    const auto& sb = b.person->presence.lastSeen;
    if (sa && !sb) return true;
    if (!sa && sb) return false;
    if (sa && sb && *sa != *sb) return *sa > *sb;
    return by_name_ci(a, b);
}

void sorted_lines(const PersonRefs& refs, bool (*order)(const Keyed&, const Keyed&),
                  std::uint64_t now, std::vector<FriendLine>& out) {
    std::vector<std::string> keys;
    keys.reserve(refs.size());
    for (const PersonView* p : refs) keys.push_back(sort_key(p->presence.displayName));
    std::vector<Keyed> entries;
    entries.reserve(refs.size());
    for (std::size_t i = 0; i < refs.size(); ++i) entries.push_back({refs[i], keys[i]});
    std::stable_sort(entries.begin(), entries.end(), order);
    out.reserve(out.size() + entries.size());
    for (const auto& entry : entries) out.push_back(friend_line(*entry.person, now));
}

std::string header_of(const StateView& v) {
    const OwnPresence& own = v.own;
    if (!v.signedIn) return "Not signed in";
    switch (v.connection) {
        case ConnectionState::signedOut: return "Not signed in";
        case ConnectionState::connecting: return "You \u2014 Connecting\u2026";
        case ConnectionState::online:
            if (own.invisible) return "You \u2014 Invisible";
            if (own.state == ActivityState::idle) return "You \u2014 Idle";
            if (own.paused) return "You \u2014 Online \u00B7 sharing paused";
            if (own.app) return "You \u2014 Online \u00B7 " + *own.app;
            return "You \u2014 Online";
        case ConnectionState::offline: return "You \u2014 Offline";
        case ConnectionState::updateRequired: break;
    }
    return "Update required";
}

std::string tooltip_of(const StateView& v, std::size_t n) {
    if (!v.signedIn) return "Hearthwick \u2014 not signed in";
    switch (v.connection) {
        case ConnectionState::signedOut: return "Hearthwick \u2014 not signed in";
        case ConnectionState::connecting:
        case ConnectionState::offline: return "Hearthwick \u2014 offline";
        case ConnectionState::online:
            if (n == 1) return "Hearthwick \u2014 1 friend online";
            return "Hearthwick \u2014 " + std::to_string(n) + " friends online";
        case ConnectionState::updateRequired: break;
    }
    return "Hearthwick \u2014 update required";
}

}  // namespace

FriendLine friend_line(const PersonView& person, std::uint64_t now_ms) {
    constexpr std::string_view dash = " \u2014 ";
    const std::string status = friend_status_text(person.presence, now_ms);
    const std::string_view mark = glyph(person.presence.state);
    std::string label;
    label.reserve(mark.size() + 1 + person.presence.displayName.size() + dash.size() + status.size());
    label.append(mark).append(" ").append(person.presence.displayName).append(dash).append(status);
    return {person.user.id, std::move(label)};
}

TrayModel build_tray_model(const StateView& view) {
    const std::uint64_t now = view.serverNowMs;
    std::vector<FriendLine> lines;
    sorted_lines(people_in(view.people, PresenceStatus::online), by_name_ci, now, lines);
    sorted_lines(people_in(view.people, PresenceStatus::idle), by_name_ci, now, lines);
    const std::size_t n = lines.size();

    TraySection section;
    section.title = "Friends";
    if (n > MAX_VISIBLE_FRIENDS) {
        section.more.assign(std::make_move_iterator(lines.begin() + MAX_VISIBLE_FRIENDS),
                            std::make_move_iterator(lines.end()));
        lines.resize(MAX_VISIBLE_FRIENDS);
    }
    section.visible = std::move(lines);
    sorted_lines(people_in(view.people, PresenceStatus::offline), by_last_seen, now,
                 section.offline);

    TrayModel model;
    model.header = header_of(view);
    model.tooltip = tooltip_of(view, n);
    if (n > 0) model.title = std::to_string(n);
    model.share_checked = !view.own.paused;
    model.invisible_checked = view.own.invisible;
    model.signed_in = view.signedIn;
    model.icon_index = view.own.invisible ? 1 : view.own.paused ? 2 : 0;
    model.sections.push_back(std::move(section));
    return model;
}

}  // namespace hw
