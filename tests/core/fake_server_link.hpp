// A server link the test drives by hand: it plays the WebSocket task (receives
// the core's commands, sends events) and answers each REST call when told.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/server_link.hpp"
#include "wait_receiver.hpp"

namespace hw::testing_support {

class FakeServerLink : public ServerLink, public std::enable_shared_from_this<FakeServerLink> {
public:
    // The far ends of one started WebSocket task.
    struct WsTask {
        std::string url;
        std::string token;
        WsConfig config;
        std::shared_ptr<WaitReceiver<WsCommand>> commands;
        Sender<WsEvent> events;
    };
    struct GraphCall {
        std::string server;
        std::string token;
        Sender<std::expected<Graph, ApiError>> reply;
    };
    struct SettingsCall {
        std::string server;
        std::string token;
        json::Value body;
        Sender<std::expected<SettingsResp, ApiError>> reply;
    };

    std::shared_ptr<ServerApi> make_api(const std::string& server, const std::string& token) override;
    WsChannels start_ws(const std::string& url, const std::string& token, WsConfig config) override;

    // The next task / call the core started, waiting up to `limit` of real time.
    std::optional<WsTask> next_ws(std::chrono::milliseconds limit = std::chrono::seconds(30));
    std::optional<GraphCall> next_graph_call(std::chrono::milliseconds limit = std::chrono::seconds(30));
    std::optional<SettingsCall> next_settings_call(
        std::chrono::milliseconds limit = std::chrono::seconds(30));

    std::size_t ws_started() const;
    std::size_t graph_calls() const;
    std::size_t settings_calls() const;

    void add_graph_call(GraphCall call);
    void add_settings_call(SettingsCall call);

private:
    template <class T>
    std::optional<T> take(std::deque<T>& queue, std::chrono::milliseconds limit);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<WsTask> ws_;
    std::deque<GraphCall> graph_;
    std::deque<SettingsCall> settings_;
    std::size_t ws_started_ = 0;
    std::size_t graph_calls_ = 0;
    std::size_t settings_calls_ = 0;
};

}  // namespace hw::testing_support
