/*
 * Carries one request from validation to a whole reply and reports failures as values. exchange
 * fixes the deadline, checks and parses the URL, builds the request, then has resolve turn the
 * host into endpoints. It connects over plain TCP or TLS and hands the stream to talk, which
 * writes the request and reads the reply the same way for both. The deadline is one absolute time
 * point passed along, so time spent in one step is gone for the next. Each call opens its own
 * connection and shuts it down afterwards.
 */
#include "net/http_exchange.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

#include <charconv>
#include <vector>

#include "model/secret_wipe.hpp"
#include "net/client_tls.hpp"
#include "net/http_text.hpp"
#include "net/url.hpp"

namespace hw::http_detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// With this token an operation returns its error code in a tuple instead of throwing, so each step
// below can turn it into an HttpFailure with its own stage text.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// A timeout gets one fixed text without the stage, whether it came from Beast's stream deadline or
// from the operating system's own connect timeout.
std::string failure(std::string_view stage, const beast::error_code& ec) {
    if (ec == beast::error::timeout || ec == asio::error::timed_out) {
        return "operation timed out";
    }
    return std::string(stage) + ": " + ec.message();
}

// Name resolution cut off at the deadline: the lookup itself cannot be cancelled once it
// runs, so the call stops waiting for it instead.
asio::awaitable<std::expected<std::vector<tcp::endpoint>, std::string>> resolve(
    const HttpUrl& url, Clock::time_point deadline) {
    unsigned short port = 0;
    const auto [end, ec] =
        std::from_chars(url.port.data(), url.port.data() + url.port.size(), port);
    // Both tests are needed: from_chars reports an empty port or 70000 through ec, but reads "80a"
    // as 80 without an error and only shows the leftover by stopping before the end.
    if (ec != std::errc() || end != url.port.data() + url.port.size()) {
        co_return std::unexpected(std::string("URL port is not valid"));
    }
    if (url.host_is_address) {
        beast::error_code bad;
        const auto address = asio::ip::make_address(url.host, bad);
        if (bad) co_return std::unexpected(std::string("URL host is not a valid address"));
        co_return std::vector<tcp::endpoint>{tcp::endpoint(address, port)};
    }

    struct Lookup {
        explicit Lookup(const asio::any_io_executor& ex) : resolver(ex), timer(ex) {}
        tcp::resolver resolver;
        asio::steady_timer timer;
        bool done = false;
        beast::error_code ec;
        std::vector<tcp::endpoint> endpoints;
    };
    // Shared with the resolver's handler, which may still run after this coroutine has given up at
    // the deadline and must then find its fields alive.
    auto lookup = std::make_shared<Lookup>(co_await asio::this_coro::executor);
    lookup->timer.expires_at(deadline);
    lookup->resolver.async_resolve(
        url.host, url.port, [lookup](beast::error_code ec, tcp::resolver::results_type results) {
            lookup->done = true;
            lookup->ec = ec;
            for (const auto& entry : results) lookup->endpoints.push_back(entry.endpoint());
            lookup->timer.cancel();
        });
    // The wait ends either at the deadline or when the handler cancels the timer. Its own result
    // is ignored because done tells the two apart, even if the lookup finishes just as the timer
    // expires. The handler cannot run before this wait starts, since the executor is a strand or
    // single-threaded; otherwise its cancel would find nothing to wake.
    co_await lookup->timer.async_wait(tuple_awaitable);
    if (!lookup->done) {
        lookup->resolver.cancel();
        co_return std::unexpected(std::string("operation timed out"));
    }
    if (lookup->ec) co_return std::unexpected(failure("could not resolve host", lookup->ec));
    co_return std::move(lookup->endpoints);
}

// Header fields, bodies and the read buffer go back to the heap wiped: they carry the
// token, password hashes and the reply that brings a new token.
using WipedFields = http::basic_fields<WipingAllocator<char>>;
using WipedBody = http::basic_string_body<char, std::char_traits<char>, WipingAllocator<char>>;
using Request = http::request<http::string_body, WipedFields>;

// Needs a connected stream, after the handshake for TLS, with its deadline already set: no timeout
// is set here. The request must outlive the write, so the caller keeps it in its own frame.
template <class Stream>
asio::awaitable<std::expected<HttpReply, HttpFailure>> talk(Stream& stream, Request& request) {
    auto [write_ec, written] = co_await http::async_write(stream, request, tuple_awaitable);
    if (write_ec) co_return std::unexpected(HttpFailure{failure("error sending request", write_ec)});
    beast::basic_flat_buffer<WipingAllocator<char>> buffer;
    http::response_parser<WipedBody, WipingAllocator<char>> parser;
    parser.header_limit(reply_header_limit);
    parser.body_limit(reply_body_limit);
    auto [read_ec, read] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
    // The two limit errors are tested before the general one so that too_large is filled in; it
    // stays 0 for other failures, which lets a caller tell an oversized reply from a network
    // error.
    if (read_ec == http::error::body_limit) {
        co_return std::unexpected(HttpFailure{"reply too large", reply_body_limit});
    }
    if (read_ec == http::error::header_limit) {
        co_return std::unexpected(HttpFailure{"reply head too large", reply_header_limit});
    }
    if (read_ec) co_return std::unexpected(HttpFailure{failure("error reading reply", read_ec)});
    auto& response = parser.get();
    co_return HttpReply{response.result_int(),
                        std::string(response.body().data(), response.body().size())};
}

std::unexpected<HttpFailure> fail(std::string text) {
    return std::unexpected(HttpFailure{std::move(text)});
}

// OpenSSL's verify result is asked first because it names the reason, such as an expired
// certificate, where ec reports only a general handshake error. When it is X509_V_OK, the cause
// lies elsewhere, for instance a timeout, and ec is used.
std::string tls_failure(SSL* ssl, const beast::error_code& ec) {
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
        return std::string("TLS handshake failed: certificate rejected: ") +
               X509_verify_cert_error_string(verify);
    }
    return failure("TLS handshake failed", ec);
}

}  // namespace

asio::awaitable<std::expected<HttpReply, HttpFailure>> exchange(
    HttpCall call, std::shared_ptr<asio::ssl::context> tls) {
    SecretWipe wipe_authorization(call.authorization);
    std::string body = call.json_body ? std::move(*call.json_body) : std::string();
    SecretWipe wipe_body(body);
    // Taken once, before any waiting. With a 10 s timeout and 3 s spent resolving, connect,
    // handshake, write and read share the remaining 7 s.
    const auto deadline = Clock::now() + call.timeout;
    // Checked before anything else so that a bad value never reaches the wire.
    auto ascii = ascii_url(call.url);
    if (!ascii) co_return fail(std::move(ascii.error()));
    call.url = std::move(*ascii);
    // The URL's target ends up in the request line and its host in the Host field, so a line break
    // in either would change the shape of the message.
    if (!is_header_value(call.url)) {
        co_return fail(std::string("URL holds characters not allowed in a request"));
    }
    if (!is_header_value(call.authorization)) {
        co_return fail(std::string("the token holds characters not allowed in a header"));
    }
    auto url = parse_http_url(call.url);
    if (!url) co_return fail(url.error());
    if (url->tls && !tls) co_return fail(std::string("TLS is not available"));

    Request request{http::string_to_verb(call.method), url->target, 11};
    SecretWipe wipe_request_body(request.body());
    request.set(http::field::host, url->host_header);
    if (!call.authorization.empty()) request.set(http::field::authorization, call.authorization);
    if (call.json_body) {
        request.set(http::field::content_type, "application/json");
        request.body() = std::move(body);
    }
    request.keep_alive(false);
    // Derives Content-Length from the body, so it has to come after the body is set. A POST or PUT
    // without a body gets a length of 0.
    request.prepare_payload();

    auto endpoints = co_await resolve(*url, deadline);
    if (!endpoints) co_return fail(endpoints.error());
    const auto executor = co_await asio::this_coro::executor;

    if (!url->tls) {
        beast::tcp_stream stream(executor);
        stream.expires_at(deadline);
        auto [connect_ec, peer] = co_await stream.async_connect(*endpoints, tuple_awaitable);
        if (connect_ec) co_return fail(failure("error trying to connect", connect_ec));
        auto reply = co_await talk(stream, request);
        // The outcome is already settled in reply, so an error while closing must not replace it.
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        co_return reply;
    }

    beast::ssl_stream<beast::tcp_stream> stream(executor, *tls);
    SSL* ssl = stream.native_handle();
    // Done before connecting, so an unusable host fails without a connection being opened, and in
    // any case before the handshake, which reads these settings.
    if (!tls_detail::prepare_connection(ssl, url->host, url->host_is_address)) {
        co_return fail(std::string(url->host_is_address
                                                  ? "URL host is not a valid address"
                                                  : "URL host cannot be used for TLS"));
    }
    auto& socket_layer = beast::get_lowest_layer(stream);
    // The timer belongs to the TCP layer beneath TLS. Set once, it also bounds the handshake and
    // the reads and writes made through the TLS stream.
    socket_layer.expires_at(deadline);
    auto [connect_ec, peer] = co_await socket_layer.async_connect(*endpoints, tuple_awaitable);
    if (connect_ec) co_return fail(failure("error trying to connect", connect_ec));
    auto [handshake_ec] =
        co_await stream.async_handshake(asio::ssl::stream_base::client, tuple_awaitable);
    if (handshake_ec) co_return fail(tls_failure(ssl, handshake_ec));
    auto reply = co_await talk(stream, request);
    beast::error_code ignored;
    socket_layer.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return reply;
}

}  // namespace hw::http_detail
