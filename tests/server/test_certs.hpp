#pragma once
// Certificates made at test time: a self-signed authority and a server certificate it signs,
// for the test presence server's TLS. Built with the OpenSSL API, nothing read from disk.

#include <expected>
#include <string>
#include <vector>

namespace hw::test {

struct TestCertificates {
    std::string ca_pem;           // the authority's certificate, for clients to trust
    std::string server_cert_pem;  // leaf certificate followed by nothing else
    std::string server_key_pem;   // the leaf's private key (PKCS#8)
};

// Names go into the leaf's subjectAltName: texts that parse as IPv4/IPv6 addresses become
// IP entries, all others DNS entries. The first one is also the subject's common name.
std::expected<TestCertificates, std::string> make_test_certificates(
    const std::vector<std::string>& server_names);

}  // namespace hw::test
