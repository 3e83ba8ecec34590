/*
 * Builds a P-256 authority and a server certificate signed by it, in memory, and hands them back
 * as PEM text. The authority comes first, because its name, key identifier and private key go into
 * making the leaf. Its private key is not in the result, so nothing more can be signed with it
 * after the call. OpenSSL objects sit in unique_ptrs, so an early return frees them, and OpenSSL
 * failures come back as text taken from its error queue.
 */
#include "test_certs.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

#include <memory>

namespace hw::test {
namespace {

template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const noexcept {
        Free(p);
    }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// Adds the oldest queued OpenSSL error to what, or returns what alone if the queue is empty. The
// queue is then cleared so that a later failure does not report a stale cause.
std::string openssl_error(const char* what) {
    std::string text = what;
    if (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    ERR_clear_error();
    return text;
}

// The pointer leads into the BIO's own buffer, which has no terminating zero, so the text is
// copied by length while the BIO lives.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// value uses OpenSSL's configuration syntax. The context supplies the certificates from which
// "hash" (the subject's key) and "keyid" (the issuer's key identifier) are worked out.
// X509_add_ext stores a copy, so ext is still freed here.
bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A certificate for key, signed by signer_key; issuer null makes it self-signed.
std::expected<CertPtr, std::string> make_cert(EVP_PKEY* key, const std::string& common_name,
                                              X509* issuer, EVP_PKEY* signer_key,
                                              const std::vector<std::pair<int, std::string>>& exts) {
    CertPtr cert(X509_new());
    if (!cert) return std::unexpected(openssl_error("X509_new"));
    // Versions count from zero: 2 means X.509 v3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return std::unexpected(openssl_error("RAND_bytes"));
    // Keeps the encoded number within 16 bytes: a first byte of 0xFF becomes 0x7F, whereas a set
    // top bit would need an extra zero byte in front.
    serial[0] &= 0x7F;
    std::unique_ptr<BIGNUM, Deleter<BN_free>> bn(BN_bin2bn(serial, sizeof serial, nullptr));
    if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))) {
        return std::unexpected(openssl_error("serial"));
    }
    // Valid from an hour ago, so a client whose clock runs slightly behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                               -1, 0);
    // A self-signed certificate is its own issuer, so its subject name and public key must be set
    // before the issuer name and the extensions are derived from them.
    X509* issuer_cert = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer_cert));
    for (const auto& [nid, value] : exts) {
        if (!add_extension(cert.get(), issuer_cert, nid, value)) {
            return std::unexpected(openssl_error("certificate extension"));
        }
    }
    // Comes last because the signature covers the fields set above.
    if (X509_sign(cert.get(), signer_key, EVP_sha256()) <= 0) {
        return std::unexpected(openssl_error("X509_sign"));
    }
    return cert;
}

std::string alt_names(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        boost::system::error_code ec;
        boost::asio::ip::make_address(n, ec);
        if (!out.empty()) out += ",";
        out += ec ? "DNS:" : "IP:";
        out += n;
    }
    return out;
}

}  // namespace

std::expected<TestCertificates, std::string> make_test_certificates(
    const std::vector<std::string>& server_names) {
    if (server_names.empty()) return std::unexpected("a server certificate needs a name");
    KeyPtr ca_key(EVP_EC_gen("P-256"));
    KeyPtr leaf_key(EVP_EC_gen("P-256"));
    if (!ca_key || !leaf_key) return std::unexpected(openssl_error("EVP_EC_gen"));

    auto ca = make_cert(ca_key.get(), "Hearthwick Test Authority", nullptr, ca_key.get(),
                        {{NID_basic_constraints, "critical,CA:TRUE"},
                         {NID_key_usage, "critical,keyCertSign,cRLSign"},
                         {NID_subject_key_identifier, "hash"}});
    if (!ca) return std::unexpected(ca.error());
    auto leaf = make_cert(leaf_key.get(), server_names.front(), ca->get(), ca_key.get(),
                          {{NID_basic_constraints, "critical,CA:FALSE"},
                           {NID_key_usage, "critical,digitalSignature"},
                           {NID_ext_key_usage, "serverAuth"},
                           {NID_authority_key_identifier, "keyid"},
                           {NID_subject_alt_name, alt_names(server_names)}});
    if (!leaf) return std::unexpected(leaf.error());

    TestCertificates out;
    BioPtr ca_bio(BIO_new(BIO_s_mem())), cert_bio(BIO_new(BIO_s_mem())),
        key_bio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the key is written unencrypted and loads without a passphrase.
    if (!ca_bio || !cert_bio || !key_bio || PEM_write_bio_X509(ca_bio.get(), ca->get()) != 1 ||
        PEM_write_bio_X509(cert_bio.get(), leaf->get()) != 1 ||
        PEM_write_bio_PrivateKey(key_bio.get(), leaf_key.get(), nullptr, nullptr, 0, nullptr,
                                 nullptr) != 1) {
        return std::unexpected(openssl_error("PEM output"));
    }
    out.ca_pem = bio_text(ca_bio.get());
    out.server_cert_pem = bio_text(cert_bio.get());
    out.server_key_pem = bio_text(key_bio.get());
    return out;
}

}  // namespace hw::test
