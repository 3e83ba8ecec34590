#pragma once
// Command tests against the test presence server on loopback.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "command_fixture.hpp"
#include "net/password_hash.hpp"
#include "store/session.hpp"
#include "test_server.hpp"

namespace hw::testing {

// The program's hash of a password, as the server should receive it.
inline std::string hash_of(std::string_view username, std::string_view password) {
    auto hash = hash_password(username, password);
    EXPECT_TRUE(hash);
    return hash ? *hash : std::string();
}

// A route's reply replaced by this status and body.
inline test::RestFault reply_fault(unsigned status, std::string body = {},
                                   std::string content_type = "application/json") {
    test::RestFault fault;
    fault.status = status;
    fault.body = std::move(body);
    fault.content_type = std::move(content_type);
    return fault;
}
// The request read, then the connection closed without a reply.
inline test::RestFault drop_fault() {
    test::RestFault fault;
    fault.drop = true;
    return fault;
}

class ServerCommandTest : public CommandTest {
protected:
    // An account on the server whose password hash is the program's hash of the password,
    // stored as the signed-in session.
    test::TestServer::Account sign_in_as(const std::string& username,
                                         const std::string& password = "correct horse") {
        auto account = server_.create_account(username, hash_of(username, password));
        EXPECT_TRUE(account) << username;
        store_session(*account);
        return *account;
    }
    void store_session(const test::TestServer::Account& account) {
        Session session{server_.url(), account.username, account.id, account.token};
        EXPECT_TRUE(save_session(*vault_, data_dir(), session));
    }
    std::optional<Session> stored_session() { return load_session(*vault_, data_dir()); }

    // The requests of one route ("POST /v1/login"), oldest first; the query is part of the
    // target, so prefixes are compared up to it.
    std::vector<test::RecordedRequest> requests(std::string_view route) const {
        std::vector<test::RecordedRequest> out;
        for (auto& r : server_.requests()) {
            if (r.method + " " + r.target == route) out.push_back(r);
        }
        return out;
    }

    // A loopback address where nothing listens: a port that was free a moment ago.
    static std::string unreachable_server() {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor acceptor(
            io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        const auto port = acceptor.local_endpoint().port();
        acceptor.close();
        return "http://127.0.0.1:" + std::to_string(port);
    }

    test::TestServer server_;
};

inline const Session& session_of(const CoreCommand& command) {
    return std::get<CoreCommand::SignIn>(command.value).session;
}
inline const LocalSettings& settings_in(const CoreCommand& command) {
    return std::get<CoreCommand::Settings>(command.value).settings;
}

}  // namespace hw::testing
