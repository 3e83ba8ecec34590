/*
 * Turns a state view into what the tray displays: a header, a tooltip, a count and one section of
 * friend lines. People are split by presence and sorted on lower-cased keys, then each is rendered
 * to a line. The sorted entries point into the view's people and hold offsets into one shared key
 * buffer, so both must stay in place until the lines are built, which happens within a single
 * call. Nothing is kept between calls.
 */
#include "core/tray_model.hpp"

#include <algorithm>

#include "core/friend_status.hpp"
#include "model/state_view.hpp"
#include "store/text.hpp"

namespace hw {

namespace {

// A person and where its sort key (the full lower case of the display name) lies in the
// buffer of keys; each name is lower-cased once per model, not per comparison.
struct Keyed {
    const PersonView* person;
    // An offset, not a pointer, because the buffer can still move while keys are appended: a
    // lower-cased name outside ASCII may take more bytes than the name itself.
    std::size_t at;
    std::size_t size;
};

// The online, idle and offline people, each list sorted for the tray.
struct SortedPeople {
    std::string keys;
    std::vector<Keyed> online;
    std::vector<Keyed> idle;
    std::vector<Keyed> offline;
};

std::string_view glyph(PresenceStatus state) {
    switch (state) {
        case PresenceStatus::online: return "\u25CF";
        case PresenceStatus::idle: return "\u25D0";
        case PresenceStatus::offline: break;
    }
    // Placed after the switch so that a value outside the enum also gets a glyph.
    return "\u25CB";
}

// Full lower case; plain ASCII (most names) lower-cases the same without ICU.
void append_sort_key(std::string& keys, const std::string& name) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // for ASCII.
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        keys += text::to_lower(name);
        return;
    }
    keys.append(name);
    // Starts at the name just appended; the keys before it are already done.
    for (auto it = keys.end() - static_cast<std::ptrdiff_t>(name.size()); it != keys.end(); ++it) {
        if (*it >= 'A' && *it <= 'Z') *it = static_cast<char>(*it + ('a' - 'A'));
    }
}

// Orders by the bytes of the keys, not by a locale's rules: "zoe" comes before "émile", since 0x7A
// is less than 0xC3.
struct ByNameCi {
    const char* keys;
    std::string_view key(const Keyed& k) const { return {keys + k.at, k.size}; }
    bool operator()(const Keyed& a, const Keyed& b) const { return key(a) < key(b); }
};

// Newest first, then people with no last-seen time; equal or missing times fall back to the name.
// Times 1000, none and 2000 come out as 2000, 1000, none.
struct ByLastSeen {
    ByNameCi by_name_ci;
    bool operator()(const Keyed& a, const Keyed& b) const {
        const auto& sa = a.person->presence.lastSeen;
        const auto& sb = b.person->presence.lastSeen;
        if (sa && !sb) return true;
        if (!sa && sb) return false;
        if (sa && sb && *sa != *sb) return *sa > *sb;
        return by_name_ci(a, b);
    }
};

SortedPeople sorted_people(const std::vector<PersonView>& people) {
    SortedPeople sorted;
    std::size_t name_bytes = 0;
    for (const auto& person : people) name_bytes += person.presence.displayName.size();
    sorted.keys.reserve(name_bytes);
    for (const auto& person : people) {
        const std::size_t at = sorted.keys.size();
        append_sort_key(sorted.keys, person.presence.displayName);
        // The address of an element of the caller's vector, which must not change while the result
        // is in use.
        const Keyed entry{&person, at, sorted.keys.size() - at};
        switch (person.presence.state) {
            case PresenceStatus::online: sorted.online.push_back(entry); break;
            case PresenceStatus::idle: sorted.idle.push_back(entry); break;
            case PresenceStatus::offline: sorted.offline.push_back(entry); break;
        }
    }
    // The keys are all written, so their buffer no longer moves.
    const ByNameCi by_name_ci{sorted.keys.data()};
    // Both comparators hold a raw pointer into this buffer, so they must not outlive this
    // function: returning may move a short string's bytes elsewhere, while the offsets stay valid.
    const ByLastSeen by_last_seen{by_name_ci};
    // Stable, so people whose keys are equal, such as "Ann" and "ann", keep the view's order.
    std::stable_sort(sorted.online.begin(), sorted.online.end(), by_name_ci);
    std::stable_sort(sorted.idle.begin(), sorted.idle.end(), by_name_ci);
    std::stable_sort(sorted.offline.begin(), sorted.offline.end(), by_last_seen);
    return sorted;
}

// The first match wins. Being signed out beats the connection state, and while online the order is
// invisible, idle, paused, application: someone both invisible and paused reads as invisible.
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

// `n` counts online and idle people together and is used only while connected; zero gives "0
// friends online".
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
    // Room for every status but a long application name ("Idle 213503982334d").
    constexpr std::size_t status_room = 24;
    const PresenceView& presence = person.presence;
    const std::string_view mark = glyph(presence.state);
    std::string label;
    // Sizes are in bytes: for "Ann" without an application it is 3 + 1 + 3 + 5 + 0 + 24 = 36. A
    // longer status only costs a reallocation.
    label.reserve(mark.size() + 1 + presence.displayName.size() + dash.size() +
                  (presence.app ? presence.app->size() : 0) + status_room);
    label.append(mark).append(" ").append(presence.displayName).append(dash);
    append_friend_status_text(label, presence, now_ms);
    return {person.user.id, std::move(label)};
}

TrayModel build_tray_model(const StateView& view) {
    const std::uint64_t now = view.serverNowMs;
    const SortedPeople sorted = sorted_people(view.people);
    // Online people first, then idle ones; the first lines are shown, the rest under More.
    const std::size_t n = sorted.online.size() + sorted.idle.size();
    TraySection section;
    section.title = "Friends";
    // Also keeps `n - shown` from wrapping below zero. With 12 online and 6 idle, n is 18: 15
    // lines are visible (12 online, 3 idle) and 3 go under More.
    const std::size_t shown = std::min(n, MAX_VISIBLE_FRIENDS);
    section.visible.reserve(shown);
    section.more.reserve(n - shown);
    for (const auto* group : {&sorted.online, &sorted.idle}) {
        for (const Keyed& entry : *group) {
            auto& lines = section.visible.size() < shown ? section.visible : section.more;
            lines.push_back(friend_line(*entry.person, now));
        }
    }
    section.offline.reserve(sorted.offline.size());
    for (const Keyed& entry : sorted.offline) {
        section.offline.push_back(friend_line(*entry.person, now));
    }

    TrayModel model;
    model.header = header_of(view);
    model.tooltip = tooltip_of(view, n);
    // With nobody online or idle the title keeps its default; offline people are not counted.
    if (n > 0) model.title = std::to_string(n);
    model.share_checked = !view.own.paused;
    model.invisible_checked = view.own.invisible;
    model.signed_in = view.signedIn;
    // Invisible takes precedence: when sharing is paused as well, the index is 1, not 2.
    model.icon_index = view.own.invisible ? 1 : view.own.paused ? 2 : 0;
    model.sections.push_back(std::move(section));
    return model;
}

}  // namespace hw
