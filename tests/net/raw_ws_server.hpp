#pragma once
// A scripted server on loopback for replies no well-behaved server sends: it takes TCP or
// TLS connections and hands each, on a thread of its own, to a script that writes raw
// bytes, resets, drops or holds the connection. A connection held open never keeps the
// next one waiting.

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_certs.hpp"

namespace hw::test {

class RawConnection {
  public:
    using Tcp = boost::asio::ip::tcp;

    RawConnection(Tcp::socket& socket, boost::asio::ssl::stream<Tcp::socket&>* tls,
                  const std::atomic<bool>& stopping)
        : socket_(socket), tls_(tls), stopping_(stopping) {}

    // The request head up to its blank line; empty when none came within 30 s or the
    // server is being destroyed.
    std::string read_head() {
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (!(tls_ && SSL_pending(tls_->native_handle()) > 0) && !wait_head_bytes()) {
                return {};
            }
            char chunk[4096];
            boost::system::error_code ec;
            const std::size_t n = tls_ ? tls_->read_some(boost::asio::buffer(chunk), ec)
                                       : socket_.read_some(boost::asio::buffer(chunk), ec);
            if (ec) return {};
            head.append(chunk, n);
        }
        return head;
    }

    void write(std::string_view bytes) {
        boost::system::error_code ec;
        if (tls_) {
            boost::asio::write(*tls_, boost::asio::buffer(bytes), ec);
        } else {
            boost::asio::write(socket_, boost::asio::buffer(bytes), ec);
        }
    }

    // The 101 reply to the upgrade request in head, with extra header lines (each ending in
    // CRLF) and bytes sent in the same write right after the head.
    void accept_upgrade(const std::string& head, const std::string& extra_lines = {},
                        const std::string& after = {}) {
        write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: " +
              accept_key(head) + "\r\n" + extra_lines + "\r\n" + after);
    }

    // An unmasked text frame, as a server sends it.
    static std::string text_frame(std::string_view text) {
        std::string frame = "\x81";
        if (text.size() < 126) {
            frame += static_cast<char>(text.size());
        } else {
            frame += '\x7e';
            frame += static_cast<char>(text.size() >> 8);
            frame += static_cast<char>(text.size() & 0xff);
        }
        frame.append(text);
        return frame;
    }

    void send_close(std::uint16_t code) {
        write(std::string{'\x88', '\x02', static_cast<char>(code >> 8),
                          static_cast<char>(code & 0xff)});
    }

    // TLS only: sends close_notify and leaves the TCP connection open.
    void close_notify() {
        if (tls_) SSL_shutdown(tls_->native_handle());
    }

    // Ends the TCP connection with a reset.
    void reset() {
        boost::system::error_code ec;
        socket_.set_option(boost::asio::socket_base::linger(true, 0), ec);
        socket_.close(ec);
    }

    // Ends the TCP connection with a FIN and no TLS close_notify.
    void drop() {
        boost::system::error_code ec;
        socket_.close(ec);
    }

    // Holds the connection open until the client has closed its socket, reading and
    // discarding what comes; false when it is still open after limit. A client that only
    // shuts down its sending side still takes the probe bytes written afterwards, so it
    // counts as gone only once a write fails.
    bool wait_client_gone(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const int fd = socket_.native_handle();
        bool end_seen = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!end_seen) {
                if (!wait_readable(std::chrono::milliseconds(20))) continue;
                char chunk[4096];
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n < 0) return true;  // reset
                end_seen = n == 0;
                continue;
            }
            if (::send(fd, "x", 1, MSG_NOSIGNAL) < 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

  private:
    bool wait_head_bytes() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
            if (wait_readable(std::chrono::milliseconds(50))) return true;
        }
        return false;
    }

    bool wait_readable(std::chrono::milliseconds limit) {
        pollfd p{socket_.native_handle(), POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
    }

    static std::string accept_key(const std::string& head) {
        std::string key;
        for (std::size_t at = 0; at < head.size();) {
            const std::size_t end = head.find("\r\n", at);
            const std::string line = head.substr(at, end - at);
            at = end == std::string::npos ? head.size() : end + 2;
            constexpr std::string_view name = "sec-websocket-key:";
            if (line.size() < name.size()) continue;
            std::string lower = line.substr(0, name.size());
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower != name) continue;
            key = line.substr(name.size());
            key.erase(0, key.find_first_not_of(' '));
        }
        const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
        unsigned char encoded[64];
        const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
        return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n));
    }

    Tcp::socket& socket_;
    boost::asio::ssl::stream<Tcp::socket&>* tls_;
    const std::atomic<bool>& stopping_;
};

struct RawServerOptions {
    bool tls = false;
    std::vector<std::string> certificate_names{"127.0.0.1", "localhost"};
    // The newest TLS version offered; 0: any.
    int max_tls_version = 0;
};

class RawWsServer {
  public:
    using Script = std::function<void(RawConnection&)>;

    explicit RawWsServer(Script script, RawServerOptions options = {})
        : options_(std::move(options)),
          acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
          script_(std::move(script)) {
        if (options_.tls) {
            certificates_ = *make_test_certificates(options_.certificate_names);
            context_.use_certificate_chain(boost::asio::buffer(certificates_.server_cert_pem));
            context_.use_private_key(boost::asio::buffer(certificates_.server_key_pem),
                                     boost::asio::ssl::context::pem);
            if (options_.max_tls_version != 0) {
                SSL_CTX_set_security_level(context_.native_handle(), 0);
                SSL_CTX_set_min_proto_version(context_.native_handle(), TLS1_VERSION);
                SSL_CTX_set_max_proto_version(context_.native_handle(), options_.max_tls_version);
            }
        }
        thread_ = std::thread([this] { serve(); });
    }

    ~RawWsServer() {
        stopping_ = true;
        // Wakes the blocking accept so the thread can see the flag.
        boost::system::error_code ignored;
        boost::asio::ip::tcp::socket wake(io_);
        wake.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
        for (auto& connection : connections_) connection.join();
    }

    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    std::string ws_url(const std::string& host = "127.0.0.1") const {
        return std::string(options_.tls ? "wss://" : "ws://") + host + ":" +
               std::to_string(port()) + "/ws";
    }
    const std::string& ca_pem() const { return certificates_.ca_pem; }
    // Connections whose TLS handshake (if any) succeeded and that reached the script.
    std::size_t scripted() const { return scripted_; }

  private:
    void serve() {
        while (!stopping_) {
            boost::asio::ip::tcp::socket socket(io_);
            boost::system::error_code ec;
            acceptor_.accept(socket, ec);
            if (ec || stopping_) return;
            connections_.emplace_back(
                [this, socket = std::move(socket)]() mutable { handle(std::move(socket)); });
        }
    }

    void handle(boost::asio::ip::tcp::socket socket) {
        boost::system::error_code ec;
        // Each write leaves at once, so a reset right after it cannot swallow it.
        socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
        if (!options_.tls) {
            RawConnection connection(socket, nullptr, stopping_);
            ++scripted_;
            script_(connection);
            return;
        }
        boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> tls(socket, context_);
        tls.handshake(boost::asio::ssl::stream_base::server, ec);
        if (ec) return;
        RawConnection connection(socket, &tls, stopping_);
        ++scripted_;
        script_(connection);
    }

    RawServerOptions options_;
    TestCertificates certificates_;
    boost::asio::io_context io_;
    boost::asio::ssl::context context_{boost::asio::ssl::context::tls_server};
    boost::asio::ip::tcp::acceptor acceptor_;
    Script script_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> scripted_{0};
    std::thread thread_;
    // Touched only by the accepting thread until it has been joined.
    std::list<std::thread> connections_;
};

}  // namespace hw::test
