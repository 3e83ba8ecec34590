#pragma once
// The REST client a command builds for its one call.

#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "net/api_client.hpp"

namespace hw {

// A client of server (trailing "/" removed, nothing else changed) with the token, if any.
inline ApiClient make_client(const CommandContext& ctx, std::string_view server,
                             std::optional<std::string> token) {
    ApiClientOptions options;
    options.extra_trusted_roots_pem = ctx.tls_roots_pem;
    return ApiClient(server, std::move(token), std::move(options));
}

}  // namespace hw
