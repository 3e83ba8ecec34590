#pragma once
// The one client TLS set-up of net/, shared by the REST client and the WebSocket task:
// TLS 1.2 or later, peers verified against the system store and the given roots, and a
// strict host name check per connection. Internal to net/.

#include <expected>
#include <memory>
#include <string>

#include <openssl/types.h>

namespace boost::asio::ssl {
class context;
}

namespace hw::tls_detail {

// A client context: TLS 1.2 or later, peers verified against the system store and the
// given PEM roots. The error names which roots could not be loaded.
std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> make_client_context(
    const std::string& extra_roots_pem);

// Prepares one connection to host before its handshake: SNI and the certificate check for
// a name (wildcards only as a whole leftmost label), or the certificate check alone for an
// address (no SNI). False when host cannot be used for TLS.
bool prepare_connection(SSL* ssl, const std::string& host, bool host_is_address);

}  // namespace hw::tls_detail
