#include <gtest/gtest.h>
#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <string>

#include "raw_ws_server.hpp"
#include "ws_test_support.hpp"

namespace hw {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::tcp;

// What the peer sent within limit (up to its first reply), empty when nothing came.
std::string read_reply(tcp::socket& socket, std::chrono::milliseconds limit) {
    pollfd p{socket.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return {};
    char chunk[256];
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(boost::asio::buffer(chunk), ec);
    return ec ? std::string() : std::string(chunk, n);
}

// A test's clients may hold one connection while they make the next, as a WebSocket
// client and a REST call to the same server do.
TEST(RawWsServer, ServesASecondConnectionWhileTheFirstIsHeld) {
    test::RawWsServer server([](test::RawConnection& conn) {
        const std::string head = conn.read_head();
        if (head.starts_with("GET /hold ")) {
            conn.wait_client_gone(90s);  // longer than the second client waits
        } else if (!head.empty()) {
            conn.write("HTTP/1.1 204 No Content\r\n\r\n");
        }
    });
    boost::asio::io_context io;
    const tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), server.port());

    tcp::socket held(io);
    held.connect(at);
    boost::asio::write(held, boost::asio::buffer(std::string("GET /hold HTTP/1.1\r\n\r\n")));
    ASSERT_TRUE(test::eventually([&] { return server.scripted() == 1; }, 30s));

    tcp::socket second(io);
    second.connect(at);
    boost::asio::write(second, boost::asio::buffer(std::string("GET /now HTTP/1.1\r\n\r\n")));
    EXPECT_TRUE(read_reply(second, 30s).starts_with("HTTP/1.1 204")) << "the held connection blocks";
    EXPECT_EQ(server.scripted(), 2u);
    held.close();
}

}  // namespace
}  // namespace hw
