#pragma once
// A stream layer between the WebSocket client and its TCP or TLS stream that reads the
// upgrade reply's head itself. The status line alone decides: any status but 101 ends the
// read at once, whatever follows it. A 101 head may be up to 64 KiB; the client is handed
// its status line and the upgrade's own fields only, so that its 8 KiB limit holds. All
// later bytes pass through untouched. Internal to net/.

#include <boost/asio/async_result.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstdint>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hw::ws_detail {

inline constexpr std::uint32_t upgrade_head_limit = 64 * 1024;

// Keeps the status and rebuilds a short head from the fields the upgrade needs.
class UpgradeHeadParser : public boost::beast::http::basic_parser<false> {
public:
    UpgradeHeadParser() {
        header_limit(upgrade_head_limit);
        eager(false);
    }

    std::optional<unsigned> status;
    std::string short_head;

private:
    using error_code = boost::beast::error_code;
    using string_view = boost::beast::string_view;

    static bool kept(string_view name) {
        constexpr string_view prefix = "sec-websocket-";
        return boost::beast::iequals(name, "upgrade") ||
               boost::beast::iequals(name, "connection") ||
               (name.size() > prefix.size() &&
                boost::beast::iequals(name.substr(0, prefix.size()), prefix));
    }

    void on_request_impl(boost::beast::http::verb, string_view, string_view, int,
                         error_code&) override {}
    void on_response_impl(int code, string_view reason, int version, error_code& ec) override {
        status = static_cast<unsigned>(code);
        if (code != 101) {
            ec = boost::beast::websocket::error::upgrade_declined;
            return;
        }
        short_head = "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10) +
                     " 101 ";
        short_head.append(reason.data(), reason.size());
        short_head += "\r\n";
    }
    void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                       error_code&) override {
        if (!kept(name)) return;
        short_head.append(name.data(), name.size());
        short_head += ": ";
        short_head.append(value.data(), value.size());
        short_head += "\r\n";
    }
    void on_header_impl(error_code&) override { short_head += "\r\n"; }
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
        return body.size();
    }
    void on_finish_impl(error_code&) override {}
};

template <class Next>
class UpgradeReplyFilter {
public:
    using next_layer_type = Next;
    using executor_type = typename Next::executor_type;

    template <class... Args>
    explicit UpgradeReplyFilter(Args&&... args) : next_(std::forward<Args>(args)...) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }

    // The upgrade reply's status, once its status line has been read.
    std::optional<unsigned> status() const { return parser_.status; }

    // The client's upgrade request holds a copy of this text (the Authorization header)
    // that the client frees unwiped: where a write hands it over, the bytes are overwritten
    // once the request is out, when the client first reads. The text must outlive the
    // filter's writes.
    void wipe_once_sent(std::shared_ptr<const std::string> secret) { secret_ = std::move(secret); }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        if (secret_ && !secret_->empty()) {
            for (auto it = boost::asio::buffer_sequence_begin(buffers);
                 it != boost::asio::buffer_sequence_end(buffers); ++it) {
                const boost::asio::const_buffer piece(*it);
                const std::string_view bytes(static_cast<const char*>(piece.data()), piece.size());
                if (const auto at = bytes.find(*secret_); at != std::string_view::npos) {
                    sent_copies_.push_back(const_cast<char*>(bytes.data()) + at);
                }
            }
        }
        return next_.async_write_some(buffers, std::forward<Token>(token));
    }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::beast::error_code, std::size_t)>(
            ReadOp<MutableBuffers>{*this, buffers}, token, next_);
    }

private:
    // The request is written out and still alive while the client reads its reply.
    void wipe_sent_copies() {
        for (char* copy : sent_copies_) {
            std::fill_n(copy, secret_->size(), '\0');
            __asm__ __volatile__("" : : "r"(copy) : "memory");
        }
        sent_copies_.clear();
        secret_.reset();
    }

    template <class MutableBuffers>
    struct ReadOp {
        UpgradeReplyFilter& filter;
        MutableBuffers buffers;
        enum class Step { start, head, pass, posted } step = Step::start;
        boost::beast::error_code result{};
        std::size_t copied = 0;

        template <class Self>
        void operator()(Self& self, boost::beast::error_code ec = {}, std::size_t n = 0) {
            auto& f = filter;
            switch (step) {
                case Step::start:
                    f.wipe_sent_copies();
                    if (f.head_done_ && f.pending_.size() == 0) {
                        step = Step::pass;
                        f.next_.async_read_some(buffers, std::move(self));
                        return;
                    }
                    break;
                case Step::pass:
                    self.complete(ec, n);
                    return;
                case Step::posted:
                    self.complete(result, copied);
                    return;
                case Step::head:
                    if (ec) {
                        self.complete(ec, 0);
                        return;
                    }
                    f.raw_.commit(n);
                    break;
            }
            if (!f.head_done_) {
                boost::beast::error_code parse_ec;
                f.raw_.consume(f.parser_.put(f.raw_.data(), parse_ec));
                if (parse_ec == boost::beast::http::error::need_more) {
                    step = Step::head;
                    f.next_.async_read_some(f.raw_.prepare(4096), std::move(self));
                    return;
                }
                if (parse_ec) return finish(self, parse_ec, 0);
                f.head_done_ = true;
                // The short head, then whatever came after the real one.
                const std::string& head = f.parser_.short_head;
                auto room = f.pending_.prepare(head.size() + f.raw_.size());
                boost::asio::buffer_copy(room, boost::asio::buffer(head));
                boost::asio::buffer_copy(room + head.size(), f.raw_.data());
                f.pending_.commit(head.size() + f.raw_.size());
                f.raw_.clear();
            }
            const std::size_t taken = boost::asio::buffer_copy(buffers, f.pending_.data());
            f.pending_.consume(taken);
            finish(self, {}, taken);
        }

        // Nothing was waited for when the call began: the result goes through the
        // executor rather than straight back into the caller.
        template <class Self>
        void finish(Self& self, boost::beast::error_code ec, std::size_t n) {
            if (step != Step::start) {
                self.complete(ec, n);
                return;
            }
            step = Step::posted;
            result = ec;
            copied = n;
            boost::asio::post(std::move(self));
        }
    };

    Next next_;
    UpgradeHeadParser parser_;
    boost::beast::flat_buffer raw_;      // read but not yet parsed
    boost::beast::flat_buffer pending_;  // for the client: short head and later bytes
    bool head_done_ = false;
    std::shared_ptr<const std::string> secret_;
    std::vector<char*> sent_copies_;
};

// The closing handshake's teardown is that of the stream below.
template <class Next>
void teardown(boost::beast::role_type role, UpgradeReplyFilter<Next>& stream,
              boost::beast::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, UpgradeReplyFilter<Next>& stream,
                    Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace hw::ws_detail
