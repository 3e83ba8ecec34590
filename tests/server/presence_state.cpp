/*
 * Keeps users, tokens, the friend graph and live presence in memory and turns each change into
 * JSON texts to push. Presence changes follow one order: take views_of the user, change the
 * record, then let fan_out compare old and new views and write only to connected friends whose
 * view differs. Graph changes go through after_change, which sends whole snapshots instead. The
 * maps for users, names and tokens are tied together only by user id, so code that adds or removes
 * a user has to keep them in step.
 */
#include "presence_state.hpp"

#include <boost/json.hpp>

#include <unicode/ustring.h>

#include <openssl/rand.h>

#include <algorithm>
#include <utility>

namespace hw::test {
namespace json = boost::json;

namespace {

// Writes two digits per byte, high half first, so 6 bytes give 12 characters and the byte 0x3f
// becomes "3f".
std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // Reading as unsigned char keeps c >> 4 within 0 to 15; a signed char of 0x80 or more would
    // index before the table.
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// "u7", "r3"... (built step by step: GCC 12 warns wrongly about "x" + std::to_string at -O3)
std::string numbered(char prefix, std::uint64_t n) {
    std::string out(1, prefix);
    out += std::to_string(n);
    return out;
}
}  // namespace

PresenceState::PresenceState(Clock now_ms) : now_ms_(std::move(now_ms)) {}

// Goes from UTF-8 to UTF-16, lower-cases, and goes back. Both create_account and user_id look
// names up through this, so "Ada" and "ADA" reach the same key "ada".
std::string PresenceState::fold_username(std::string_view username) {
    UErrorCode status = U_ZERO_ERROR;
    // UTF-16 never needs more units than UTF-8 has bytes; the extra one is for the terminator.
    std::u16string wide(username.size() + 1, u'\0');
    int32_t wide_len = 0;
    // Malformed bytes become U+FFFD instead of failing the call, so two differently broken names
    // can fold to the same key.
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_len,
                         username.data(), static_cast<int32_t>(username.size()), 0xFFFD,
                         nullptr, &status);
    if (U_FAILURE(status)) return std::string(username);
    // Lower-casing can lengthen text: U+0130 turns into two units, an i and a combining dot.
    std::u16string lower(static_cast<std::size_t>(wide_len) * 3 + 1, u'\0');
    status = U_ZERO_ERROR;
    const int32_t lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()),
                                           wide.data(), wide_len, "", &status);
    if (U_FAILURE(status)) return std::string(username);
    // One UTF-16 unit takes at most three UTF-8 bytes, and a surrogate pair takes four for its two
    // units, so this is enough.
    std::string out(static_cast<std::size_t>(lower_len) * 3 + 1, '\0');
    int32_t out_len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lower.data(), lower_len,
                &status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(out_len) : 0);
    return out;
}

// Null for an unknown id. The pointer leads into a std::map node, so it survives inserts of other
// users but not the erasure of this one.
PresenceState::UserRec* PresenceState::find(const std::string& id) {
    auto it = users_.find(id);
    return it == users_.end() ? nullptr : &it->second;
}
const PresenceState::UserRec* PresenceState::find(const std::string& id) const {
    auto it = users_.find(id);
    return it == users_.end() ? nullptr : &it->second;
}

// The scheme is matched exactly, case and space included: "Bearer abc" looks up "abc", while
// "bearer abc" gives nullopt.
std::optional<std::string> PresenceState::user_for_authorization(
    std::string_view authorization) const {
    constexpr std::string_view prefix = "Bearer ";
    if (!authorization.starts_with(prefix)) return std::nullopt;
    auto it = tokens_.find(std::string(authorization.substr(prefix.size())));
    if (it == tokens_.end()) return std::nullopt;
    return it->second;
}

// Adds to the user's earlier tokens rather than replacing them; they stay valid until
// revoke_tokens. The id is not checked here, issue_token does that first.
std::string PresenceState::new_token(const std::string& user_id) {
    std::string token = random_hex(24);
    tokens_[token] = user_id;
    return token;
}

// The 12 digits are cut into three groups of four: "0a1b2c3d4e5f" becomes "0a1b-2c3d-4e5f".
std::string PresenceState::new_recovery_code() {
    const std::string hex = random_hex(6);
    return hex.substr(0, 4) + "-" + hex.substr(4, 4) + "-" + hex.substr(8, 4);
}

std::string PresenceState::new_request_id() { return numbered('r', next_request_++); }

void PresenceState::revoke_tokens(const std::string& user_id) {
    std::erase_if(tokens_, [&](const auto& entry) { return entry.second == user_id; });
}

// Gives nullopt when the folded name is taken. Only the key is folded; the record keeps the name
// as typed.
std::optional<PresenceState::Account> PresenceState::create_account(
    const std::string& username, const std::string& password_hash) {
    const std::string folded = fold_username(username);
    if (by_name_.contains(folded)) return std::nullopt;
    UserRec rec;
    rec.id = numbered('u', next_user_++);
    rec.username = username;
    rec.display_name = username;
    rec.password_hash = password_hash;
    rec.recovery_code = new_recovery_code();
    by_name_[folded] = rec.id;
    // Copies what the caller needs before rec is moved from.
    Account account{rec.id, username, new_token(rec.id), rec.recovery_code};
    // std::move is only a cast, so rec.id is still intact when the key is looked up; the move
    // itself happens in the assignment.
    users_[rec.id] = std::move(rec);
    return account;
}

std::optional<std::string> PresenceState::user_id(const std::string& username) const {
    auto it = by_name_.find(fold_username(username));
    if (it == by_name_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> PresenceState::issue_token(const std::string& user_id) {
    if (!find(user_id)) return std::nullopt;
    return new_token(user_id);
}

// An unknown id gives an empty string, here and in the two getters below.
std::string PresenceState::username_of(const std::string& user_id) const {
    const UserRec* u = find(user_id);
    return u ? u->username : std::string();
}

std::string PresenceState::password_hash_of(const std::string& user_id) const {
    const UserRec* u = find(user_id);
    return u ? u->password_hash : std::string();
}

std::string PresenceState::recovery_code_of(const std::string& user_id) const {
    const UserRec* u = find(user_id);
    return u ? u->recovery_code : std::string();
}

// Friendship is stored on both sides, so both sets must change together. An unknown id or a user
// paired with itself changes nothing. Pending requests in either direction go away, since the
// friendship settles them.
std::vector<Push> PresenceState::make_friends(const std::string& a, const std::string& b) {
    UserRec* ua = find(a);
    UserRec* ub = find(b);
    if (!ua || !ub || a == b) return {};
    ua->friends.insert(b);
    ub->friends.insert(a);
    drop_requests_between(a, b);
    return after_change({a, b}, {});
}

void PresenceState::drop_requests_between(const std::string& a, const std::string& b) {
    std::erase_if(requests_, [&](const RequestRec& r) {
        return (r.from == a && r.to == b) || (r.from == b && r.to == a);
    });
}

// ---- JSON forms ----

std::string PresenceState::user_json(const UserRec& u) const {
    json::object o;
    o["id"] = u.id;
    o["username"] = u.username;
    o["displayName"] = u.display_name;
    return json::serialize(o);
}

// Renders subject as viewer may see it. A level set for this viewer wins over the default.
// "hidden" or the invisible flag gives offline, "full" shows the app, and any other level shows
// the state without the app. Both branches write the same keys.
std::string PresenceState::presence_json(const UserRec& subject, const UserRec& viewer) const {
    auto level_it = subject.visibility.find(viewer.id);
    const std::string& level =
        level_it == subject.visibility.end() ? subject.default_visibility : level_it->second;
    json::object p;
    p["id"] = subject.id;
    p["username"] = subject.username;
    p["displayName"] = subject.display_name;
    const bool shown = !subject.invisible && level != "hidden";
    if (shown && subject.live) {
        const Live& live = *subject.live;
        p["state"] = live.idle ? "idle" : "online";
        const bool with_app = level == "full" && live.app;
        p["app"] = with_app ? json::value(*live.app) : json::value(nullptr);
        p["appSince"] = with_app ? json::value(live.app_since) : json::value(nullptr);
        p["idleSince"] = live.idle ? json::value(live.idle_since) : json::value(nullptr);
        p["lastSeen"] = nullptr;
    } else {
        p["state"] = "offline";
        p["app"] = nullptr;
        p["appSince"] = nullptr;
        p["idleSince"] = nullptr;
        // A hidden subject gets null here too, so it looks just like one that has never been live;
        // last_seen stays 0 until presence first ends.
        p["lastSeen"] =
            shown && subject.last_seen > 0 ? json::value(subject.last_seen) : json::value(nullptr);
    }
    return json::serialize(p);
}

std::string PresenceState::snapshot_json(const UserRec& viewer) const {
    std::string people = "[";
    for (const auto& id : viewer.friends) {
        if (const UserRec* f = find(id)) {
            // The text starts as "[", so a longer one already holds an entry. Testing this instead
            // of the loop position keeps the commas right when an id is skipped.
            if (people.size() > 1) people += ",";
            people += presence_json(*f, viewer);
        }
    }
    people += "]";
    return R"({"t":"snapshot","now":)" + std::to_string(now_ms_()) + R"(,"people":)" + people +
           "}";
}

// The parts are joined as text because user_json returns finished JSON; stored in a json::object
// it would be quoted as a string.
std::string PresenceState::graph_json(const UserRec& me) const {
    auto users = [&](const auto& ids) {
        std::string out = "[";
        for (const auto& id : ids) {
            if (const UserRec* u = find(id)) {
                if (out.size() > 1) out += ",";
                out += user_json(*u);
            }
        }
        return out + "]";
    };
    auto requests = [&](bool incoming) {
        std::string out = "[";
        for (const auto& r : requests_) {
            if ((incoming ? r.to : r.from) != me.id) continue;
            const UserRec* other = find(incoming ? r.from : r.to);
            if (!other) continue;
            if (out.size() > 1) out += ",";
            out += R"({"id":)" + json::serialize(json::value(r.id)) + R"(,"user":)" +
                   user_json(*other) + R"(,"createdAt":)" + std::to_string(r.created_at) + "}";
        }
        return out + "]";
    };
    json::object settings;
    settings["invisible"] = me.invisible;
    settings["defaultVisibility"] = me.default_visibility;
    json::object visibility;
    for (const auto& [id, level] : me.visibility) visibility[id] = level;
    return R"({"me":)" + user_json(me) + R"(,"settings":)" + json::serialize(settings) +
           R"(,"friends":)" + users(me.friends) + R"(,"incoming":)" + requests(true) +
           R"(,"outgoing":)" + requests(false) + R"(,"groups":[],"blocks":)" + users(me.blocks) +
           R"(,"visibility":)" + json::serialize(visibility) + "}";
}

// ---- fan-out ----

std::map<std::string, std::string> PresenceState::views_of(const UserRec& subject) const {
    std::map<std::string, std::string> views;
    for (const auto& id : subject.friends) {
        if (const UserRec* f = find(id)) views[id] = presence_json(subject, *f);
    }
    return views;
}

// Call after subject has changed, with before taken ahead of the change. If the app changes from A
// to B, a friend at "full" gets a text, while one who sees only the state has an identical view
// and gets none.
std::vector<Push> PresenceState::fan_out(const UserRec& subject,
                                         const std::map<std::string, std::string>& before) const {
    std::vector<Push> out;
    for (const auto& [id, view] : views_of(subject)) {
        const UserRec* f = find(id);
        if (!f || f->connections == 0) continue;
        auto it = before.find(id);
        // Compares the whole serialised view. The current time is added outside it, as otherwise
        // every view would differ.
        if (it != before.end() && it->second == view) continue;
        out.push_back({id, R"({"t":"presence","now":)" + std::to_string(now_ms_()) + R"(,"p":)" +
                               view + "}"});
    }
    return out;
}

// Reads friend sets as they are now, so call it after the change; observers adds users those sets
// no longer or do not reach. The set removes duplicates: for two connected new friends the result
// is two refreshes, then one snapshot each.
std::vector<Push> PresenceState::after_change(const std::set<std::string>& changed,
                                              const std::set<std::string>& observers) const {
    std::vector<Push> out;
    std::set<std::string> snapshot_to = observers;
    for (const auto& id : changed) {
        const UserRec* u = find(id);
        if (!u) continue;
        snapshot_to.insert(id);
        snapshot_to.insert(u->friends.begin(), u->friends.end());
        if (u->connections > 0) out.push_back({id, R"({"t":"refresh"})"});
    }
    for (const auto& id : snapshot_to) {
        const UserRec* u = find(id);
        if (u && u->connections > 0) out.push_back({id, snapshot_json(*u)});
    }
    return out;
}

// ---- WebSocket messages ----

std::vector<Push> PresenceState::ws_opened(const std::string& user_id) {
    // Only counts the connection; the user appears online once a hello or update fills live.
    if (UserRec* u = find(user_id)) ++u->connections;
    return {};
}

// Presence belongs to the user, not to a connection: with two open, closing one changes nothing.
// After a "bye" live is already empty, so last_seen keeps the time of the bye.
std::vector<Push> PresenceState::ws_closed(const std::string& user_id) {
    UserRec* u = find(user_id);
    if (!u) return {};
    if (u->connections > 0) --u->connections;
    if (u->connections > 0 || !u->live) return {};
    const auto before = views_of(*u);
    u->live.reset();
    u->last_seen = now_ms_();
    return fan_out(*u, before);
}

std::vector<Push> PresenceState::ws_text(const std::string& user_id, std::string_view text) {
    UserRec* u = find(user_id);
    if (!u) return {};
    boost::system::error_code ec;
    json::value v = json::parse(text, ec);
    // Unparsable text, a non-object and a missing or non-string "t" all end as an unknown message,
    // answered with bad_message.
    const json::object* msg = ec ? nullptr : v.if_object();
    const json::value* tag = msg ? msg->if_contains("t") : nullptr;
    const std::string_view t = tag && tag->is_string() ? std::string_view(tag->get_string()) : "";
    const auto bad = std::vector<Push>{{user_id, R"({"t":"error","code":"bad_message"})"}};
    const auto before = views_of(*u);
    if (t == "bye") {
        // Ends presence even while connections stay open; a later hello or update starts it again.
        u->live.reset();
        u->last_seen = now_ms_();
        return fan_out(*u, before);
    }
    if (t != "hello" && t != "update") return bad;
    // msg cannot be null here, since t matched a name that was read from it.
    const json::value* state = msg->if_contains("state");
    const json::value* app = msg->if_contains("app");
    const json::value* idle_seconds = msg->if_contains("idleSeconds");
    // "app" must be present even when no app runs: null means none, a missing key rejects the
    // message before anything is changed.
    if (!state || !state->is_string() || !app || !(app->is_null() || app->is_string()) ||
        !idle_seconds || !idle_seconds->is_number()) {
        return bad;
    }
    const std::int64_t now = now_ms_();
    const bool idle = state->get_string() == "idle";
    std::optional<std::string> new_app;
    if (app->is_string()) new_app = std::string(app->get_string());
    Live live = u->live.value_or(Live{});
    // Repeating the same app keeps the old app_since, so the views stay equal and no friend is
    // written to.
    const bool app_changed = !u->live || live.app != new_app;
    if (app_changed) {
        std::int64_t shown_for = 0;
        if (const json::value* s = msg->if_contains("appSeconds"); s && s->is_number()) {
            shown_for = s->to_number<std::int64_t>() * 1000;
        }
        // With now at 1,000,000 and appSeconds 90, app_since becomes 910,000.
        live.app_since = now - shown_for;
    }
    // Set only on the step into idle. Moving it on each later idle update would alter the views
    // and cause needless pushes.
    if (idle && (!u->live || !live.idle)) {
        live.idle_since = now - idle_seconds->to_number<std::int64_t>() * 1000;
    }
    live.idle = idle;
    live.app = new_app;
    u->live = live;
    auto out = fan_out(*u, before);
    // A hello also needs the friends' current state, which later presence texts then amend.
    if (t == "hello") out.push_back({user_id, snapshot_json(*u)});
    return out;
}

}  // namespace hw::test
