#include "presence_state.hpp"

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include <unicode/ustring.h>

#include <openssl/rand.h>

#include <algorithm>
#include <utility>

namespace hw::test {
namespace json = boost::json;

namespace {

RestOutcome error(unsigned status, std::string_view code, std::string_view message) {
    json::object inner;
    inner["code"] = code;
    inner["message"] = message;
    json::object body;
    body["error"] = std::move(inner);
    return {status, json::serialize(body), {}, {}};
}

RestOutcome ok(const json::value& body) { return {200, json::serialize(body), {}, {}}; }
RestOutcome no_content() { return {204, {}, {}, {}}; }

RestOutcome invalid_input() { return error(400, "invalid_input", "The request is not valid"); }
RestOutcome unauthorized() { return error(401, "unauthorized", "Please sign in again"); }
RestOutcome not_found() { return error(404, "not_found", "Not found"); }
RestOutcome wrong_password() { return error(403, "wrong_password", "That password is not right"); }

std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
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

bool is_level(std::string_view s) { return s == "full" || s == "status" || s == "hidden"; }

void append_push(std::vector<Push>& to, std::vector<Push> more) {
    for (auto& p : more) to.push_back(std::move(p));
}

}  // namespace

// One REST request on its way through the router.
struct PresenceState::Call {
    std::string method;
    std::vector<std::string> segments;  // decoded, after "v1"
    std::string authorization;
    json::object body;
    bool body_ok = false;

    std::optional<std::string> text(std::string_view key) const {
        auto it = body.find(key);
        if (it == body.end() || !it->value().is_string()) return std::nullopt;
        return std::string(it->value().get_string());
    }
};

PresenceState::PresenceState(Clock now_ms) : now_ms_(std::move(now_ms)) {}

std::string PresenceState::fold_username(std::string_view username) {
    UErrorCode status = U_ZERO_ERROR;
    std::u16string wide(username.size() + 1, u'\0');
    int32_t wide_len = 0;
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_len,
                         username.data(), static_cast<int32_t>(username.size()), 0xFFFD,
                         nullptr, &status);
    if (U_FAILURE(status)) return std::string(username);
    std::u16string lower(static_cast<std::size_t>(wide_len) * 3 + 1, u'\0');
    status = U_ZERO_ERROR;
    const int32_t lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()),
                                           wide.data(), wide_len, "", &status);
    if (U_FAILURE(status)) return std::string(username);
    std::string out(static_cast<std::size_t>(lower_len) * 3 + 1, '\0');
    int32_t out_len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lower.data(), lower_len,
                &status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(out_len) : 0);
    return out;
}

PresenceState::UserRec* PresenceState::find(const std::string& id) {
    auto it = users_.find(id);
    return it == users_.end() ? nullptr : &it->second;
}
const PresenceState::UserRec* PresenceState::find(const std::string& id) const {
    auto it = users_.find(id);
    return it == users_.end() ? nullptr : &it->second;
}

std::optional<std::string> PresenceState::user_for_authorization(
    std::string_view authorization) const {
    constexpr std::string_view prefix = "Bearer ";
    if (!authorization.starts_with(prefix)) return std::nullopt;
    auto it = tokens_.find(std::string(authorization.substr(prefix.size())));
    if (it == tokens_.end()) return std::nullopt;
    return it->second;
}

std::string PresenceState::new_token(const std::string& user_id) {
    std::string token = random_hex(24);
    tokens_[token] = user_id;
    return token;
}

std::string PresenceState::new_recovery_code() {
    const std::string hex = random_hex(6);
    return hex.substr(0, 4) + "-" + hex.substr(4, 4) + "-" + hex.substr(8, 4);
}

void PresenceState::revoke_tokens(const std::string& user_id) {
    std::erase_if(tokens_, [&](const auto& entry) { return entry.second == user_id; });
}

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
    Account account{rec.id, username, new_token(rec.id), rec.recovery_code};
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
        p["lastSeen"] =
            shown && subject.last_seen > 0 ? json::value(subject.last_seen) : json::value(nullptr);
    }
    return json::serialize(p);
}

std::string PresenceState::snapshot_json(const UserRec& viewer) const {
    std::string people = "[";
    for (const auto& id : viewer.friends) {
        if (const UserRec* f = find(id)) {
            if (people.size() > 1) people += ",";
            people += presence_json(*f, viewer);
        }
    }
    people += "]";
    return R"({"t":"snapshot","now":)" + std::to_string(now_ms_()) + R"(,"people":)" + people +
           "}";
}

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

std::vector<Push> PresenceState::fan_out(const UserRec& subject,
                                         const std::map<std::string, std::string>& before) const {
    std::vector<Push> out;
    for (const auto& [id, view] : views_of(subject)) {
        const UserRec* f = find(id);
        if (!f || f->connections == 0) continue;
        auto it = before.find(id);
        if (it != before.end() && it->second == view) continue;
        out.push_back({id, R"({"t":"presence","now":)" + std::to_string(now_ms_()) + R"(,"p":)" +
                               view + "}"});
    }
    return out;
}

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
    if (UserRec* u = find(user_id)) ++u->connections;
    return {};
}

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
    const json::object* msg = ec ? nullptr : v.if_object();
    const json::value* tag = msg ? msg->if_contains("t") : nullptr;
    const std::string_view t = tag && tag->is_string() ? std::string_view(tag->get_string()) : "";
    const auto bad = std::vector<Push>{{user_id, R"({"t":"error","code":"bad_message"})"}};
    const auto before = views_of(*u);
    if (t == "bye") {
        u->live.reset();
        u->last_seen = now_ms_();
        return fan_out(*u, before);
    }
    if (t != "hello" && t != "update") return bad;
    const json::value* state = msg->if_contains("state");
    const json::value* app = msg->if_contains("app");
    const json::value* idle_seconds = msg->if_contains("idleSeconds");
    if (!state || !state->is_string() || !app || !(app->is_null() || app->is_string()) ||
        !idle_seconds || !idle_seconds->is_number()) {
        return bad;
    }
    const std::int64_t now = now_ms_();
    const bool idle = state->get_string() == "idle";
    std::optional<std::string> new_app;
    if (app->is_string()) new_app = std::string(app->get_string());
    Live live = u->live.value_or(Live{});
    const bool app_changed = !u->live || live.app != new_app;
    if (app_changed) {
        std::int64_t shown_for = 0;
        if (const json::value* s = msg->if_contains("appSeconds"); s && s->is_number()) {
            shown_for = s->to_number<std::int64_t>() * 1000;
        }
        live.app_since = now - shown_for;
    }
    if (idle && (!u->live || !live.idle)) {
        live.idle_since = now - idle_seconds->to_number<std::int64_t>() * 1000;
    }
    live.idle = idle;
    live.app = new_app;
    u->live = live;
    auto out = fan_out(*u, before);
    if (t == "hello") out.push_back({user_id, snapshot_json(*u)});
    return out;
}

// ---- REST ----

RestOutcome PresenceState::handle_rest(std::string_view method, std::string_view target,
                                       std::string_view authorization, std::string_view body) {
    auto parsed = boost::urls::parse_origin_form(target);
    if (!parsed) return not_found();
    Call call;
    call.method = std::string(method);
    call.authorization = std::string(authorization);
    std::vector<std::string> segments;
    for (auto seg : parsed->segments()) segments.emplace_back(seg);
    if (segments.empty() || segments.front() != "v1") return not_found();
    segments.erase(segments.begin());
    call.segments = std::move(segments);
    boost::system::error_code ec;
    json::value v = body.empty() ? json::value(json::object()) : json::parse(body, ec);
    if (!ec && v.is_object()) {
        call.body = std::move(v.as_object());
        call.body_ok = true;
    }
    return route(call);
}

RestOutcome PresenceState::route(Call& call) {
    const auto& s = call.segments;
    const std::string& m = call.method;
    auto is = [&](std::initializer_list<std::string_view> want) {
        return s.size() == want.size() && std::equal(want.begin(), want.end(), s.begin());
    };
    if (is({"health"})) return m == "GET" ? ok(json::object{{"status", "ok"}}) : not_found();
    if (m == "POST" && is({"signup"})) return signup(call);
    if (m == "POST" && is({"login"})) return login(call);
    if (m == "POST" && is({"recover"})) return recover(call);

    auto me_id = user_for_authorization(call.authorization);
    UserRec* me = me_id ? find(*me_id) : nullptr;
    const bool known = is({"logout"}) || is({"password"}) || is({"recovery-code"}) ||
                       is({"me"}) || is({"graph"}) || is({"friends", "requests"}) ||
                       (s.size() == 4 && s[0] == "friends" && s[1] == "requests") ||
                       (s.size() == 2 && (s[0] == "friends" || s[0] == "blocks" ||
                                          s[0] == "visibility")) ||
                       is({"blocks"}) || is({"settings"});
    if (!known) return not_found();
    if (!me) return unauthorized();
    if (m == "POST" && is({"logout"})) {
        tokens_.erase(call.authorization.substr(7));
        return no_content();
    }
    if (m == "POST" && is({"password"})) return change_password(call, *me);
    if (m == "POST" && is({"recovery-code"})) return regen_recovery_code(call, *me);
    if (m == "DELETE" && is({"me"})) return delete_account(call, *me);
    if (m == "GET" && is({"graph"})) return {200, graph_json(*me), {}, {}};
    if (m == "POST" && is({"friends", "requests"})) return send_request(call, *me);
    if (m == "POST" && s.size() == 4 && s[0] == "friends" && s[1] == "requests" &&
        (s[3] == "accept" || s[3] == "decline")) {
        return answer_request(*me, s[2], s[3] == "accept");
    }
    if (m == "DELETE" && s.size() == 2 && s[0] == "friends") return remove_friend(*me, s[1]);
    if (m == "POST" && is({"blocks"})) return block(call, *me);
    if (m == "DELETE" && s.size() == 2 && s[0] == "blocks") return unblock(*me, s[1]);
    if (m == "PUT" && s.size() == 2 && s[0] == "visibility") return set_visibility(call, *me, s[1]);
    if (m == "PUT" && is({"settings"})) return update_settings(call, *me);
    return error(405, "method_not_allowed", "Method not allowed");
}

namespace {
json::object auth_reply(const std::string& token, const json::value& user,
                        const std::string& recovery_code) {
    json::object o;
    o["token"] = token;
    o["user"] = user;
    o["recoveryCode"] = recovery_code;
    return o;
}
}  // namespace

RestOutcome PresenceState::signup(Call& call) {
    auto name = call.text("username");
    auto hash = call.text("passwordHash");
    if (!call.body_ok || !name || !hash || name->empty() || hash->empty()) return invalid_input();
    auto account = create_account(*name, *hash);
    if (!account) return error(409, "username_taken", "That user name is taken");
    return ok(auth_reply(account->token, json::parse(user_json(*find(account->id))),
                         account->recovery_code));
}

RestOutcome PresenceState::login(Call& call) {
    auto name = call.text("username");
    auto hash = call.text("passwordHash");
    if (!call.body_ok || !name || !hash) return invalid_input();
    auto id = user_id(*name);
    UserRec* u = id ? find(*id) : nullptr;
    if (!u || u->password_hash != *hash) {
        return error(401, "invalid_credentials", "Wrong user name or password");
    }
    json::object o;
    o["token"] = new_token(u->id);
    o["user"] = json::parse(user_json(*u));
    o["recoveryCode"] = nullptr;
    return ok(o);
}

RestOutcome PresenceState::recover(Call& call) {
    auto name = call.text("username");
    auto code = call.text("recoveryCode");
    auto hash = call.text("newPasswordHash");
    if (!call.body_ok || !name || !code || !hash || hash->empty()) return invalid_input();
    auto id = user_id(*name);
    UserRec* u = id ? find(*id) : nullptr;
    if (!u || u->recovery_code != *code) {
        return error(401, "invalid_recovery_code", "That recovery code is not valid");
    }
    u->password_hash = *hash;
    u->recovery_code = new_recovery_code();
    revoke_tokens(u->id);
    return ok(auth_reply(new_token(u->id), json::parse(user_json(*u)), u->recovery_code));
}

RestOutcome PresenceState::change_password(Call& call, UserRec& me) {
    auto old_hash = call.text("oldHash");
    auto new_hash = call.text("newHash");
    if (!call.body_ok || !old_hash || !new_hash || new_hash->empty()) return invalid_input();
    if (*old_hash != me.password_hash) return wrong_password();
    me.password_hash = *new_hash;
    revoke_tokens(me.id);
    return ok(json::object{{"token", new_token(me.id)}});
}

RestOutcome PresenceState::regen_recovery_code(Call& call, UserRec& me) {
    auto hash = call.text("passwordHash");
    if (!call.body_ok || !hash) return invalid_input();
    if (*hash != me.password_hash) return wrong_password();
    me.recovery_code = new_recovery_code();
    return ok(json::object{{"recoveryCode", me.recovery_code}});
}

RestOutcome PresenceState::delete_account(Call& call, UserRec& me) {
    auto hash = call.text("passwordHash");
    if (!call.body_ok || !hash) return invalid_input();
    if (*hash != me.password_hash) return wrong_password();
    const std::string id = me.id;
    std::set<std::string> observers = me.friends;
    for (auto& [other_id, other] : users_) {
        if (other.blocks.contains(id)) observers.insert(other_id);
        other.friends.erase(id);
        other.blocks.erase(id);
        other.visibility.erase(id);
    }
    std::erase_if(requests_, [&](const RequestRec& r) {
        if (r.from == id) observers.insert(r.to);
        if (r.to == id) observers.insert(r.from);
        return r.from == id || r.to == id;
    });
    revoke_tokens(id);
    by_name_.erase(fold_username(me.username));
    users_.erase(id);
    RestOutcome out = no_content();
    out.pushes = after_change(observers, {});
    out.disconnect.push_back(id);
    return out;
}

RestOutcome PresenceState::send_request(Call& call, UserRec& me) {
    auto name = call.text("username");
    if (!call.body_ok || !name) return invalid_input();
    auto other_id = user_id(*name);
    UserRec* other = other_id ? find(*other_id) : nullptr;
    if (!other || other->blocks.contains(me.id)) {
        return error(404, "user_not_found", "No one has that user name");
    }
    if (other->id == me.id) return error(400, "cannot_add_self", "You can't add yourself");
    if (me.friends.contains(other->id)) {
        return error(409, "already_friends", "You are already friends");
    }
    me.blocks.erase(other->id);
    const bool they_asked = std::any_of(requests_.begin(), requests_.end(), [&](const auto& r) {
        return r.from == other->id && r.to == me.id;
    });
    if (they_asked) {
        RestOutcome out = ok(json::object{{"status", "accepted"}});
        out.pushes = make_friends(me.id, other->id);
        return out;
    }
    const bool pending = std::any_of(requests_.begin(), requests_.end(), [&](const auto& r) {
        return r.from == me.id && r.to == other->id;
    });
    if (!pending) {
        requests_.push_back({numbered('r', next_request_++), me.id, other->id, now_ms_()});
    }
    RestOutcome out = ok(json::object{{"status", "sent"}});
    out.pushes = after_change({me.id, other->id}, {});
    return out;
}

RestOutcome PresenceState::answer_request(UserRec& me, const std::string& id, bool accept) {
    auto it = std::find_if(requests_.begin(), requests_.end(),
                           [&](const RequestRec& r) { return r.id == id && r.to == me.id; });
    if (it == requests_.end()) {
        return error(404, "request_not_found", "That friend request no longer exists");
    }
    const std::string from = it->from;
    requests_.erase(it);
    RestOutcome out = no_content();
    out.pushes = accept ? make_friends(me.id, from) : after_change({me.id, from}, {});
    return out;
}

RestOutcome PresenceState::remove_friend(UserRec& me, const std::string& other) {
    if (!me.friends.contains(other)) return error(404, "not_friends", "You are not friends");
    me.friends.erase(other);
    if (UserRec* o = find(other)) o->friends.erase(me.id);
    RestOutcome out = no_content();
    out.pushes = after_change({me.id, other}, {});
    return out;
}

RestOutcome PresenceState::block(Call& call, UserRec& me) {
    auto other_id = call.text("userId");
    if (!call.body_ok || !other_id) return invalid_input();
    UserRec* other = find(*other_id);
    if (!other) return error(404, "user_not_found", "No one has that user name");
    if (other->id == me.id) return invalid_input();
    me.blocks.insert(other->id);
    me.friends.erase(other->id);
    other->friends.erase(me.id);
    drop_requests_between(me.id, other->id);
    RestOutcome out = no_content();
    out.pushes = after_change({me.id, other->id}, {});
    return out;
}

RestOutcome PresenceState::unblock(UserRec& me, const std::string& other) {
    if (!me.blocks.erase(other)) return error(404, "not_blocked", "That person is not blocked");
    RestOutcome out = no_content();
    out.pushes = after_change({me.id}, {});
    return out;
}

RestOutcome PresenceState::set_visibility(Call& call, UserRec& me, const std::string& other) {
    auto level = call.text("level");
    if (!call.body_ok || !level || !is_level(*level)) return invalid_input();
    if (!find(other)) return error(404, "user_not_found", "No one has that user name");
    const auto before = views_of(me);
    me.visibility[other] = *level;
    RestOutcome out = no_content();
    out.pushes = after_change({me.id}, {});
    append_push(out.pushes, fan_out(me, before));
    return out;
}

RestOutcome PresenceState::update_settings(Call& call, UserRec& me) {
    if (!call.body_ok || call.body.empty()) return invalid_input();
    const json::value* invisible = call.body.if_contains("invisible");
    const json::value* level = call.body.if_contains("defaultVisibility");
    const json::value* name = call.body.if_contains("displayName");
    if ((invisible && !invisible->is_bool()) ||
        (level && !(level->is_string() && is_level(level->get_string()))) ||
        (name && !(name->is_string() && !name->get_string().empty()))) {
        return invalid_input();
    }
    for (const auto& member : call.body) {
        const auto key = member.key();
        if (key != "invisible" && key != "defaultVisibility" && key != "displayName") {
            return invalid_input();
        }
    }
    const auto before = views_of(me);
    if (invisible) me.invisible = invisible->get_bool();
    if (level) me.default_visibility = std::string(level->get_string());
    if (name) me.display_name = std::string(name->get_string());
    json::object settings;
    settings["invisible"] = me.invisible;
    settings["defaultVisibility"] = me.default_visibility;
    json::object reply;
    reply["settings"] = std::move(settings);
    reply["me"] = json::parse(user_json(me));
    RestOutcome out = ok(reply);
    // A new display name shows in the friends' graphs; the rest only in presence.
    out.pushes = name ? after_change({me.id}, me.friends) : after_change({me.id}, {});
    if (name) {
        for (const auto& f : me.friends) {
            if (const UserRec* u = find(f); u && u->connections > 0) {
                out.pushes.push_back({f, R"({"t":"refresh"})"});
            }
        }
    }
    append_push(out.pushes, fan_out(me, before));
    return out;
}

}  // namespace hw::test
