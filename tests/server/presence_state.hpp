#pragma once
// The test presence server's accounts, friend graph and presence, with the REST endpoints
// and the WebSocket messages as plain functions over them. No I/O: the server feeds it
// requests and frames and sends the texts it returns.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace hw::test {

// One text for every open presence connection of a user.
struct Push {
    std::string user_id;
    std::string text;
};

struct RestOutcome {
    unsigned status = 200;
    std::string body;  // JSON text; empty with 204
    std::vector<Push> pushes;
    std::vector<std::string> disconnect;  // users whose connections must close (deleted)
};

class PresenceState {
public:
    using Clock = std::function<std::int64_t()>;  // milliseconds since the Unix epoch
    explicit PresenceState(Clock now_ms);

    // One REST request; target as sent (percent-encoded), authorization the header's value.
    RestOutcome handle_rest(std::string_view method, std::string_view target,
                            std::string_view authorization, std::string_view body);

    // The user a presence connection's Authorization header stands for.
    std::optional<std::string> user_for_authorization(std::string_view authorization) const;
    // A presence connection opened, sent a text frame, or ended.
    std::vector<Push> ws_opened(const std::string& user_id);
    std::vector<Push> ws_text(const std::string& user_id, std::string_view text);
    std::vector<Push> ws_closed(const std::string& user_id);

    // Direct set-up for tests (the REST endpoints do the same).
    struct Account {
        std::string id;
        std::string username;
        std::string token;
        std::string recovery_code;
    };
    std::optional<Account> create_account(const std::string& username,
                                          const std::string& password_hash);
    std::optional<std::string> user_id(const std::string& username) const;
    std::optional<std::string> issue_token(const std::string& user_id);
    std::vector<Push> make_friends(const std::string& a, const std::string& b);
    std::string username_of(const std::string& user_id) const;
    std::string password_hash_of(const std::string& user_id) const;
    std::string recovery_code_of(const std::string& user_id) const;

    // The same lower-casing the accounts are keyed by.
    static std::string fold_username(std::string_view username);

private:
    struct Live {
        bool idle = false;
        std::optional<std::string> app;
        std::int64_t app_since = 0;
        std::int64_t idle_since = 0;
    };
    struct UserRec {
        std::string id;
        std::string username;
        std::string display_name;
        std::string password_hash;
        std::string recovery_code;
        bool invisible = false;
        std::string default_visibility = "full";
        std::map<std::string, std::string> visibility;
        std::set<std::string> friends;
        std::set<std::string> blocks;
        int connections = 0;
        std::optional<Live> live;
        std::int64_t last_seen = 0;
    };
    struct RequestRec {
        std::string id;
        std::string from;
        std::string to;
        std::int64_t created_at = 0;
    };
    struct Call;

    RestOutcome route(Call& call);
    RestOutcome signup(Call& call);
    RestOutcome login(Call& call);
    RestOutcome recover(Call& call);
    RestOutcome change_password(Call& call, UserRec& me);
    RestOutcome regen_recovery_code(Call& call, UserRec& me);
    RestOutcome delete_account(Call& call, UserRec& me);
    RestOutcome send_request(Call& call, UserRec& me);
    RestOutcome answer_request(UserRec& me, const std::string& id, bool accept);
    RestOutcome remove_friend(UserRec& me, const std::string& other);
    RestOutcome block(Call& call, UserRec& me);
    RestOutcome unblock(UserRec& me, const std::string& other);
    RestOutcome set_visibility(Call& call, UserRec& me, const std::string& other);
    RestOutcome update_settings(Call& call, UserRec& me);

    std::string graph_json(const UserRec& me) const;
    std::string user_json(const UserRec& u) const;
    std::string presence_json(const UserRec& subject, const UserRec& viewer) const;
    std::string snapshot_json(const UserRec& viewer) const;
    // The texts a graph change calls for: "refresh" to the changed accounts, then a fresh
    // snapshot to them and to everyone whose view of them may have changed.
    std::vector<Push> after_change(const std::set<std::string>& changed,
                                   const std::set<std::string>& observers) const;
    // Presence texts for the friends whose view of subject differs from before.
    std::vector<Push> fan_out(const UserRec& subject,
                              const std::map<std::string, std::string>& before) const;
    std::map<std::string, std::string> views_of(const UserRec& subject) const;
    std::string new_token(const std::string& user_id);
    std::string new_recovery_code();
    std::string new_request_id();
    void revoke_tokens(const std::string& user_id);
    UserRec* find(const std::string& id);
    const UserRec* find(const std::string& id) const;
    void drop_requests_between(const std::string& a, const std::string& b);

    Clock now_ms_;
    std::map<std::string, UserRec> users_;           // by id
    std::map<std::string, std::string> by_name_;     // folded user name to id
    std::map<std::string, std::string> tokens_;      // token to user id
    std::vector<RequestRec> requests_;
    std::uint64_t next_user_ = 1;
    std::uint64_t next_request_ = 1;
};

}  // namespace hw::test
