#pragma once
// A presence server of our own on loopback for tests and for trying the program by hand:
// accounts keyed by lower-cased user name, tokens, the friend graph, every /v1 endpoint the
// program calls, and the presence WebSocket at /ws, over plain HTTP or TLS with a
// certificate made when the server starts. Switches make it misbehave on purpose.
//
// Usage:
//     hw::test::TestServer server;                       // http://127.0.0.1:<port>
//     hw::test::TestServerOptions options;
//     options.tls = true;
//     hw::test::TestServer secure(options);              // https, trust secure.ca_pem()
//     auto alice = server.create_account("Alice", "hash");
//     server.set_fault("GET /v1/graph", {.status = 500, .body = "<html>"});
//     server.ws_close(std::uint16_t{4000});
//
// All members are safe to call from any thread; the server runs on its own thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hw::test {

struct TestServerOptions {
    // 0 picks a free port.
    unsigned short port = 0;
    // Serve https and wss with a fresh authority; clients must trust ca_pem().
    bool tls = false;
    // Names in the server certificate (IP addresses or DNS names).
    std::vector<std::string> certificate_names{"127.0.0.1", "localhost"};
    // The server's clock in milliseconds since the Unix epoch; empty: the system clock.
    std::function<std::int64_t()> now_ms;
};

// What a REST route does instead of (or on top of) its normal reply.
struct RestFault {
    // Reply with this status and body instead of handling the request.
    std::optional<unsigned> status;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;  // extra reply headers
    // Wait this long before sending the reply's head.
    std::chrono::milliseconds delay{0};
    // Send the head and only this many bytes of the body (Content-Length stays the full
    // length), then send nothing more until the client goes away.
    std::optional<std::size_t> stall_after;
    // Read the request, then close the connection without any reply.
    bool drop = false;
};

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string target;         // as sent, percent-encoding kept
    std::string authorization;  // the header's value, empty when absent
    std::string content_type;
    std::string body;
    std::string tls_server_name;  // the SNI name of the TLS connection, empty without
};

class TestServer {
public:
    struct Account {
        std::string id;
        std::string username;
        std::string token;
        std::string recovery_code;
    };

    explicit TestServer(TestServerOptions options);
    TestServer() : TestServer(TestServerOptions{}) {}
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    unsigned short port() const;
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT" (no trailing slash).
    std::string url() const;
    // "ws://127.0.0.1:PORT/ws" or "wss://127.0.0.1:PORT/ws".
    std::string ws_url() const;
    // PEM of the authority that signed the server's certificate; empty without TLS.
    std::string ca_pem() const;

    // ---- accounts and graph, as the REST endpoints would leave them ----
    // A new account whose password hash is the given text, with a fresh token; none when
    // the user name (compared lower-cased) is taken.
    std::optional<Account> create_account(const std::string& username,
                                          const std::string& password_hash = "hash");
    std::optional<std::string> user_id(const std::string& username) const;
    // Another valid token for the account.
    std::optional<std::string> issue_token(const std::string& user_id);
    // Makes two accounts friends at once (with the refresh a real acceptance sends).
    void make_friends(const std::string& user_id_a, const std::string& user_id_b);
    std::string password_hash_of(const std::string& user_id) const;
    std::string recovery_code_of(const std::string& user_id) const;

    // ---- REST observation and faults ----
    std::vector<RecordedRequest> requests() const;
    void clear_requests();
    // TCP connections accepted so far (REST and WebSocket).
    std::size_t connections_accepted() const;
    // route: "METHOD /v1/path" matched against the request's path as sent (query ignored),
    // or "*" for every request. A route's fault stays until cleared.
    void set_fault(const std::string& route, RestFault fault);
    void clear_faults();

    // ---- presence WebSocket (/ws) ----
    // Refuse every upgrade with this status (401, 403, 500...); none accepts again.
    void ws_refuse_upgrade(std::optional<unsigned> status);
    // Whether the text "ping" is answered with "pong" (default true).
    void ws_answer_ping(bool on);
    // Stop reading from presence connections, so that the client's sends back up.
    void ws_stop_reading(bool on);
    // Delay before a new upgrade is answered.
    void ws_upgrade_delay(std::chrono::milliseconds delay);

    // Each of these acts on every open presence connection, or only on the user's ones when
    // user_id is given.
    void ws_send_text(const std::string& text, const std::string& user_id = {});
    void ws_send_binary(const std::string& bytes, const std::string& user_id = {});
    // {"t":"error","code":code}
    void ws_send_error(const std::string& code, const std::string& user_id = {});
    // A close frame with this code, or without one; the server then waits for the client.
    void ws_close(std::optional<std::uint16_t> code, const std::string& user_id = {});
    // Closes the TCP connection without a close frame.
    void ws_drop(const std::string& user_id = {});

    std::size_t ws_connection_count(const std::string& user_id = {}) const;

    // The presence connections' log, one line per event, in order:
    //   "upgrade <username>"           an upgrade was accepted
    //   "refused <status>"             an upgrade was refused
    //   "text <username> <text>"       a text frame arrived (the heartbeat "ping" included)
    //   "binary <username>"            a binary frame arrived
    //   "closed <username> <code>"     the client's close frame ("none" without a code)
    //   "end <username>"               the connection is gone
    //   "sent <username> <text>"       the server sent a text frame
    std::vector<std::string> ws_log() const;
    // Waits until a line equal to line has been logged at or after position from; returns
    // its position, or none after limit.
    std::optional<std::size_t> ws_wait_for(const std::string& line, std::size_t from = 0,
                                           std::chrono::milliseconds limit =
                                               std::chrono::seconds(30)) const;
    // The same for the first line starting with prefix.
    std::optional<std::size_t> ws_wait_for_prefix(const std::string& prefix,
                                                  std::size_t from = 0,
                                                  std::chrono::milliseconds limit =
                                                      std::chrono::seconds(30)) const;
    // Waits until count presence connections are open (for the user when given).
    bool ws_wait_connections(std::size_t count, const std::string& user_id = {},
                             std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace hw::test
