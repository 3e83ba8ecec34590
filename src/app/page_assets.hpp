// The dashboard page compiled into the program: Brotli streams keyed by path,
// the policy hashes, and the answer to a request of the page's web view.
// Depends on app/config.hpp only; the table itself is generated at build time.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hw::app {

struct PageAsset {
    std::string_view key;  // path under the application origin, with one leading "/"
    std::span<const unsigned char> data;  // one complete Brotli stream
    std::string_view content_type;
};

struct PolicyHash {
    enum class Kind { Script, Style };
    Kind kind;
    std::string_view source;  // a CSP source expression, quotes included
};

struct DocumentPolicyHashes {
    std::string_view key;
    std::span<const PolicyHash> hashes;
};

// The generated tables (PAGE_ASSETS, GLOBAL_POLICY_HASHES, DOCUMENT_POLICY_HASHES).
std::span<const PageAsset> page_assets();
std::span<const PolicyHash> global_policy_hashes();
std::span<const DocumentPolicyHashes> document_policy_hashes();

// Decodes a whole Brotli stream; nothing when it is not one complete stream.
std::optional<std::string> brotli_decode(std::span<const unsigned char> stream);

// The decoded bytes of the entry with exactly this key, decoded afresh.
std::optional<std::string> page_asset(std::string_view key);
std::optional<std::string> page_asset(std::span<const PageAsset> table, std::string_view key);

// The global hashes followed by the document's own.
std::vector<PolicyHash> policy_hashes_for(std::string_view key);
std::vector<PolicyHash> policy_hashes_for(std::span<const PolicyHash> global,
                                          std::span<const DocumentPolicyHashes> documents,
                                          std::string_view key);

// The policy with script hashes appended to "script-src" and style hashes to
// "style-src", each of those gaining 'self' first when it lacks it.
std::string policy_with_hashes(std::string_view policy, std::span<const PolicyHash> hashes);

// "text/html", "text/javascript" or "text/css" by the key's extension.
std::string_view content_type_for(std::string_view key);

struct AppResponse {
    std::string content_type;
    std::string body;
    std::optional<std::string> content_security_policy;  // documents only
};

// Answers a request path of the dashboard's web view; nothing for a path that
// names no asset (or whose stream does not decode).
std::optional<AppResponse> serve_app_request(std::string_view path);
std::optional<AppResponse> serve_app_request(std::span<const PageAsset> table,
                                             std::span<const PolicyHash> global,
                                             std::span<const DocumentPolicyHashes> documents,
                                             std::string_view path);

}  // namespace hw::app
