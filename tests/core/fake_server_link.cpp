/*
 * Joins the core's coroutines to the test thread through queues. Each REST call or WebSocket start
 * is queued with its end of a fresh channel; the test takes the entry with a next_ method and
 * answers through that channel. One mutex guards the queues and counters, and one condition
 * variable announces every addition.
 */
#include "fake_server_link.hpp"

#include <boost/asio/this_coro.hpp>

#include "async/wakeup.hpp"

namespace hw::testing_support {

namespace {

// Suspends the coroutine until the test replies, without blocking a pool thread. A reply may
// itself hold an ApiError, which is passed on as it is; a channel that yields no value becomes a
// Network error.
template <class T>
boost::asio::awaitable<std::expected<T, ApiError>> await_reply(
    Receiver<std::expected<T, ApiError>> reply) {
    async::Wakeup wakeup(co_await boost::asio::this_coro::executor);
    reply.set_waker(wakeup.notifier());
    auto value = co_await async::receive(reply, wakeup);
    if (!value) co_return std::unexpected(ApiError{ApiError::Network{"no reply"}});
    co_return std::move(*value);
}

// Holds the link by shared_ptr, so the queues outlive any call still in progress. The server and
// token are copied into each call, where a test can check them.
class FakeApi : public ServerApi {
public:
    FakeApi(std::shared_ptr<FakeServerLink> link, std::string server, std::string token)
        : link_(std::move(link)), server_(std::move(server)), token_(std::move(token)) {}

    // An awaitable starts its body when it is awaited, so the call is queued and counted then, not
    // when graph() is merely called.
    boost::asio::awaitable<std::expected<Graph, ApiError>> graph() override {
        auto [sender, receiver] = make_channel<std::expected<Graph, ApiError>>();
        link_->add_graph_call({server_, token_, std::move(sender)});
        co_return co_await await_reply(std::move(receiver));
    }

    boost::asio::awaitable<std::expected<SettingsResp, ApiError>> update_settings(
        json::Value body) override {
        auto [sender, receiver] = make_channel<std::expected<SettingsResp, ApiError>>();
        link_->add_settings_call({server_, token_, std::move(body), std::move(sender)});
        co_return co_await await_reply(std::move(receiver));
    }

private:
    std::shared_ptr<FakeServerLink> link_;
    std::string server_;
    std::string token_;
};

}  // namespace

std::shared_ptr<ServerApi> FakeServerLink::make_api(const std::string& server,
                                                    const std::string& token) {
    // shared_from_this() needs the link to be owned by a shared_ptr and throws std::bad_weak_ptr
    // otherwise.
    return std::make_shared<FakeApi>(shared_from_this(), server, token);
}

WsChannels FakeServerLink::start_ws(const std::string& url, const std::string& token,
                                    WsConfig config) {
    // The ends are crossed: the test keeps the command receiver and the event sender, and the core
    // gets the other two.
    auto [command_sender, command_receiver] = make_channel<WsCommand>();
    auto [event_sender, event_receiver] = make_channel<WsEvent>();
    {
        std::lock_guard lock(mutex_);
        ws_.push_back({url, token, std::move(config),
                       std::make_shared<WaitReceiver<WsCommand>>(std::move(command_receiver)),
                       std::move(event_sender)});
        ++ws_started_;
    }
    // All waiters are woken because three queues share this condition; waking one could pick a
    // thread that waits for another queue.
    changed_.notify_all();
    return {std::move(command_sender), std::move(event_receiver)};
}

void FakeServerLink::add_graph_call(GraphCall call) {
    {
        std::lock_guard lock(mutex_);
        graph_.push_back(std::move(call));
        ++graph_calls_;
    }
    changed_.notify_all();
}

void FakeServerLink::add_settings_call(SettingsCall call) {
    {
        std::lock_guard lock(mutex_);
        settings_.push_back(std::move(call));
        ++settings_calls_;
    }
    changed_.notify_all();
}

// Hands out entries oldest first. The wait checks the queue before sleeping and after each
// wake-up, so an entry queued earlier is returned at once, and the mutex is free while it sleeps.
// It takes the mutex itself, so a caller must not hold it.
template <class T>
std::optional<T> FakeServerLink::take(std::deque<T>& queue, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return !queue.empty(); })) return std::nullopt;
    T value = std::move(queue.front());
    queue.pop_front();
    return value;
}

std::optional<FakeServerLink::WsTask> FakeServerLink::next_ws(std::chrono::milliseconds limit) {
    return take(ws_, limit);
}

std::optional<FakeServerLink::GraphCall> FakeServerLink::next_graph_call(
    std::chrono::milliseconds limit) {
    return take(graph_, limit);
}

std::optional<FakeServerLink::SettingsCall> FakeServerLink::next_settings_call(
    std::chrono::milliseconds limit) {
    return take(settings_, limit);
}

// Counts starts, not waiting entries: after two starts and one next_ws() it is still 2.
std::size_t FakeServerLink::ws_started() const {
    std::lock_guard lock(mutex_);
    return ws_started_;
}

std::size_t FakeServerLink::graph_calls() const {
    std::lock_guard lock(mutex_);
    return graph_calls_;
}

std::size_t FakeServerLink::settings_calls() const {
    std::lock_guard lock(mutex_);
    return settings_calls_;
}

}  // namespace hw::testing_support
