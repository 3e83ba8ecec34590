// The server link of the running program: the net module's REST client and
// WebSocket presence task.
#include "core/server_link.hpp"

#include "net/api_client.hpp"

namespace hw {

namespace {

class RealServerApi : public ServerApi {
public:
    RealServerApi(const std::string& server, const std::string& token, const std::string& roots)
        : client_(server, token, options(roots)) {}

    boost::asio::awaitable<std::expected<Graph, ApiError>> graph() override {
        co_return co_await client_.graph();
    }
    boost::asio::awaitable<std::expected<SettingsResp, ApiError>> update_settings(
        json::Value body) override {
        co_return co_await client_.update_settings(std::move(body));
    }

private:
    static ApiClientOptions options(const std::string& roots) {
        ApiClientOptions o;
        o.extra_trusted_roots_pem = roots;
        return o;
    }
    ApiClient client_;
};

class RealServerLink : public ServerLink {
public:
    RealServerLink(boost::asio::any_io_executor executor, std::string roots)
        : executor_(std::move(executor)), roots_(std::move(roots)) {}

    std::shared_ptr<ServerApi> make_api(const std::string& server,
                                        const std::string& token) override {
        return std::make_shared<RealServerApi>(server, token, roots_);
    }
    WsChannels start_ws(const std::string& url, const std::string& token,
                        WsConfig config) override {
        config.extra_trusted_roots_pem = roots_;
        return hw::start_ws(executor_, url, token, std::move(config));
    }

private:
    boost::asio::any_io_executor executor_;
    std::string roots_;
};

}  // namespace

std::shared_ptr<ServerLink> real_server_link(boost::asio::any_io_executor executor,
                                             std::string tls_roots_pem) {
    return std::make_shared<RealServerLink>(std::move(executor), std::move(tls_roots_pem));
}

}  // namespace hw
