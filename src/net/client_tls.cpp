/*
 * Sets up client TLS in two steps: a context carrying the protocol floor and the trusted roots,
 * then per-connection host settings applied to an SSL object before its handshake.
 */
#include "net/client_tls.hpp"

#include <boost/asio/ssl/context.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace hw::tls_detail {

namespace asio = boost::asio;

std::expected<std::shared_ptr<asio::ssl::context>, std::string> make_client_context(
    const std::string& extra_roots_pem) {
    auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    // Set here rather than left to the system's OpenSSL configuration, which may allow less.
    if (SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION) != 1) {
        return std::unexpected(std::string("TLS 1.2 cannot be required"));
    }
    // Connections made from this context inherit the mode; with it, a handshake fails when the
    // peer's certificate chain does not verify.
    tls->set_verify_mode(asio::ssl::verify_peer);
    boost::system::error_code ec;
    tls->set_default_verify_paths(ec);
    if (ec) return std::unexpected("system trust store: " + ec.message());
    if (!extra_roots_pem.empty()) {
        tls->add_certificate_authority(asio::buffer(extra_roots_pem), ec);
        if (ec) return std::unexpected("trusted roots: " + ec.message());
    }
    return tls;
}

bool prepare_connection(SSL* ssl, const std::string& host, bool host_is_address) {
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (host_is_address) {
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    }
    // SNI only tells the server which name is wanted; SSL_set1_host is what makes verification
    // compare the certificate with it, so both calls must succeed.
    return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
           SSL_set1_host(ssl, host.c_str()) == 1;
}

}  // namespace hw::tls_detail
