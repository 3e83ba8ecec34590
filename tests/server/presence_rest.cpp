// The REST endpoints of the test presence server.

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <utility>

#include "presence_state.hpp"

namespace hw::test {
namespace json = boost::json;

namespace {

// Builds {"error":{"code":...,"message":...}}. A refusal carries no pushes and no disconnects, so
// handlers can return it directly as long as they have changed nothing yet.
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

bool is_level(std::string_view s) { return s == "full" || s == "status" || s == "hidden"; }

void append_push(std::vector<Push>& to, std::vector<Push> more) {
    for (auto& p : more) to.push_back(std::move(p));
}

}  // namespace

// One REST request on its way through the router.
struct PresenceState::Call {
    std::string method;
    // "/v1/friends/requests/42/accept" arrives here as {"friends", "requests", "42", "accept"}.
    std::vector<std::string> segments;  // decoded, after "v1"
    std::string authorization;
    json::object body;
    // True when the body was a JSON object or was empty, which counts as {}. It says nothing about
    // which fields are there, so handlers still check each one.
    bool body_ok = false;

    // A missing key and a value of another type, null included, both give nullopt. An empty string
    // is returned as it is, so callers that can't accept one test for it themselves.
    std::optional<std::string> text(std::string_view key) const {
        auto it = body.find(key);
        if (it == body.end() || !it->value().is_string()) return std::nullopt;
        return std::string(it->value().get_string());
    }
};


// ---- REST ----

RestOutcome PresenceState::handle_rest(std::string_view method, std::string_view target,
                                       std::string_view authorization, std::string_view body) {
    auto parsed = boost::urls::parse_origin_form(target);
    if (!parsed) return not_found();
    Call call;
    call.method = std::string(method);
    call.authorization = std::string(authorization);
    std::vector<std::string> segments;
    // The path is split before its segments are decoded, so an escaped slash stays inside its own
    // segment and can't shift the route.
    for (auto seg : parsed->segments()) segments.emplace_back(seg);
    if (segments.empty() || segments.front() != "v1") return not_found();
    segments.erase(segments.begin());
    call.segments = std::move(segments);
    boost::system::error_code ec;
    // Passing ec keeps malformed JSON from throwing. Such a body only leaves body_ok false, and
    // the handler decides: logout never looks at it, while signup answers 400.
    json::value v = body.empty() ? json::value(json::object()) : json::parse(body, ec);
    if (!ec && v.is_object()) {
        call.body = std::move(v.as_object());
        call.body_ok = true;
    }
    return route(call);
}

// Order matters here. The routes that need no token come first, then the path is checked, then the
// caller, then the method. So an unknown path is 404 even without a token, a known path without a
// valid one is 401, and a known path with an unsupported method is 405.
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
    // Judges the path alone, whatever the method. A path added to the dispatch below must be added
    // here too, or it answers 404 before it is reached. The routes handled above are absent, so
    // GET on "login" is 404, not 405.
    const bool known = is({"logout"}) || is({"password"}) || is({"recovery-code"}) ||
                       is({"me"}) || is({"graph"}) || is({"friends", "requests"}) ||
                       (s.size() == 4 && s[0] == "friends" && s[1] == "requests") ||
                       (s.size() == 2 && (s[0] == "friends" || s[0] == "blocks" ||
                                          s[0] == "visibility")) ||
                       is({"blocks"}) || is({"settings"});
    if (!known) return not_found();
    if (!me) return unauthorized();
    if (m == "POST" && is({"logout"})) {
        // Drops the first seven characters of the header to get the key in tokens_. substr would
        // throw on a shorter header, so this must stay behind the check that the header named a
        // user.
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
// Shared by the replies that hand out a fresh recovery code. Login builds its own object because
// it has none to show.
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
    // Yields nothing when the name can't be had, which becomes the 409. On success the account is
    // already stored, which is what lets the lookup below be dereferenced without a check.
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
    // An unknown name and a wrong hash get the same answer, so the reply doesn't tell which of the
    // two was wrong.
    if (!u || u->password_hash != *hash) {
        return error(401, "invalid_credentials", "Wrong user name or password");
    }
    json::object o;
    o["token"] = new_token(u->id);
    o["user"] = json::parse(user_json(*u));
    // The key stays in the reply with a null value, so login and signup answers have the same
    // shape.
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
    // A recovery code works once: it is replaced along with the password, and the reply carries
    // the new one.
    u->recovery_code = new_recovery_code();
    // Old tokens go before the new one is made; the other way round, the token in the reply would
    // be revoked as well.
    revoke_tokens(u->id);
    return ok(auth_reply(new_token(u->id), json::parse(user_json(*u)), u->recovery_code));
}

RestOutcome PresenceState::change_password(Call& call, UserRec& me) {
    auto old_hash = call.text("oldHash");
    auto new_hash = call.text("newHash");
    if (!call.body_ok || !old_hash || !new_hash || new_hash->empty()) return invalid_input();
    if (*old_hash != me.password_hash) return wrong_password();
    me.password_hash = *new_hash;
    // Signs out the caller's own token too, hence the new one in the reply. The recovery code is
    // left as it was.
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
    // A copy, because me refers into users_ and dangles once the account is erased below, while
    // the id is still needed for the pushes and the disconnect.
    const std::string id = me.id;
    // Collects everyone whose own data mentions this account: friends, people who blocked it, and
    // both kinds of request partner. It has to be filled while those links still exist.
    std::set<std::string> observers = me.friends;
    for (auto& [other_id, other] : users_) {
        if (other.blocks.contains(id)) observers.insert(other_id);
        other.friends.erase(id);
        other.blocks.erase(id);
        other.visibility.erase(id);
    }
    // The predicate also records the other end of each request it removes. With requests from A to
    // this account and from this account to B, both go and A and B join the observers.
    std::erase_if(requests_, [&](const RequestRec& r) {
        if (r.from == id) observers.insert(r.to);
        if (r.to == id) observers.insert(r.from);
        return r.from == id || r.to == id;
    });
    revoke_tokens(id);
    // Reads me.username, so it must run before the erase from users_. The index is keyed by the
    // folded name, not the name as typed.
    by_name_.erase(fold_username(me.username));
    users_.erase(id);
    RestOutcome out = no_content();
    // Runs after the erase, so the pushes are worked out from a state without the account.
    out.pushes = after_change(observers, {});
    out.disconnect.push_back(id);
    return out;
}

RestOutcome PresenceState::send_request(Call& call, UserRec& me) {
    auto name = call.text("username");
    if (!call.body_ok || !name) return invalid_input();
    auto other_id = user_id(*name);
    UserRec* other = other_id ? find(*other_id) : nullptr;
    // Someone who has blocked the caller looks just like a name that doesn't exist, so the block
    // isn't revealed.
    if (!other || other->blocks.contains(me.id)) {
        return error(404, "user_not_found", "No one has that user name");
    }
    if (other->id == me.id) return error(400, "cannot_add_self", "You can't add yourself");
    if (me.friends.contains(other->id)) {
        return error(409, "already_friends", "You are already friends");
    }
    // Asking someone to be a friend lifts the caller's own block on them. It comes after the
    // refusals above, so a failed request leaves the block in place.
    me.blocks.erase(other->id);
    // Crossing requests make a friendship at once: if B has already asked A, A's request to B
    // answers "accepted" and no second request is stored.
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
    // Repeating a request adds no duplicate but still answers "sent".
    if (!pending) {
        requests_.push_back({new_request_id(), me.id, other->id, now_ms_()});
    }
    RestOutcome out = ok(json::object{{"status", "sent"}});
    out.pushes = after_change({me.id, other->id}, {});
    return out;
}

RestOutcome PresenceState::answer_request(UserRec& me, const std::string& id, bool accept) {
    // Matching on the addressee as well as the id means the sender can't accept their own request;
    // they get the same 404 as for one that is gone.
    auto it = std::find_if(requests_.begin(), requests_.end(),
                           [&](const RequestRec& r) { return r.id == id && r.to == me.id; });
    if (it == requests_.end()) {
        return error(404, "request_not_found", "That friend request no longer exists");
    }
    // Copied first, since erasing the request invalidates the iterator.
    const std::string from = it->from;
    requests_.erase(it);
    RestOutcome out = no_content();
    out.pushes = accept ? make_friends(me.id, from) : after_change({me.id, from}, {});
    return out;
}

RestOutcome PresenceState::remove_friend(UserRec& me, const std::string& other) {
    if (!me.friends.contains(other)) return error(404, "not_friends", "You are not friends");
    me.friends.erase(other);
    // Friendship is stored on both sides, so both sets must be changed together.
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
    // The block is stored only on the caller's side, but the friendship ends on both and pending
    // requests between the two are dropped.
    me.blocks.insert(other->id);
    me.friends.erase(other->id);
    other->friends.erase(me.id);
    drop_requests_between(me.id, other->id);
    RestOutcome out = no_content();
    out.pushes = after_change({me.id, other->id}, {});
    return out;
}

RestOutcome PresenceState::unblock(UserRec& me, const std::string& other) {
    // erase returns how many entries it removed, so zero means there was no block. Unblocking
    // doesn't bring back the friendship that the block ended.
    if (!me.blocks.erase(other)) return error(404, "not_blocked", "That person is not blocked");
    RestOutcome out = no_content();
    out.pushes = after_change({me.id}, {});
    return out;
}

RestOutcome PresenceState::set_visibility(Call& call, UserRec& me, const std::string& other) {
    auto level = call.text("level");
    if (!call.body_ok || !level || !is_level(*level)) return invalid_input();
    // The target only has to exist; a level can be set for someone who isn't a friend.
    if (!find(other)) return error(404, "user_not_found", "No one has that user name");
    // Taken before the write, because fan_out needs the views as they were before the change.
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
    // An absent key passes, but a key present with null doesn't: its pointer is set and the type
    // test fails.
    if ((invisible && !invisible->is_bool()) ||
        (level && !(level->is_string() && is_level(level->get_string()))) ||
        (name && !(name->is_string() && !name->get_string().empty()))) {
        return invalid_input();
    }
    // One unknown key refuses the whole request. All checks finish before the first write, so
    // {"invisible": true, "displayName": ""} answers 400 and leaves invisible unchanged.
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
            // Only friends with an open connection are told to refresh.
            if (const UserRec* u = find(f); u && u->connections > 0) {
                out.pushes.push_back({f, R"({"t":"refresh"})"});
            }
        }
    }
    append_push(out.pushes, fan_out(me, before));
    return out;
}

}  // namespace hw::test
