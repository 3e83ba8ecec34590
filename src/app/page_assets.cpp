/*
 * Turns a request path into a response from the embedded page table. The path is percent-decoded
 * and reduced to a key with one leading slash, the key selects a Brotli stream, and the decoded
 * bytes become the body; HTML documents also get a security policy extended with their hashes. The
 * overloads that take tables do the work, and the shorter ones pass in the generated tables.
 * Nothing is cached or shared between calls, and a failure at any step comes back as an empty
 * optional.
 */
#include "app/page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "app/config.hpp"

namespace hw::app {
namespace {

// Lets unique_ptr free the decoder on each early return of brotli_decode.
struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Decodes byte by byte and rejects the whole text if one escape is malformed. "%20" becomes 2 * 16
// + 0 = 32, a space; a "+" stays as it is.
std::optional<std::string> percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Two characters must follow the percent sign. "%4" has size 2, so 0 + 2 >= 2 rejects it,
        // while "%41" has size 3 and passes.
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hex(text[i + 1]);
        int low = hex(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

}  // namespace

std::optional<std::string> brotli_decode(std::span<const unsigned char> stream) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) return std::nullopt;
    std::string out;
    const uint8_t* next_in = stream.data();
    std::size_t available_in = stream.size();
    while (true) {
        // With no output space offered, the decoder keeps its output in an internal buffer, and
        // BrotliDecoderTakeOutput hands it over piece by piece. The piece is only valid until the
        // next decoder call, so it is copied at once, before the result is examined.
        std::size_t available_out = 0;
        BrotliDecoderResult result = BrotliDecoderDecompressStream(
            state.get(), &available_in, &next_in, &available_out, nullptr, nullptr);
        std::size_t size = 0;
        const uint8_t* chunk = BrotliDecoderTakeOutput(state.get(), &size);
        out.append(reinterpret_cast<const char*>(chunk), size);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the end of the stream mean it is not the stored form.
            if (available_in != 0) return std::nullopt;
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        // The whole stream was supplied at the start, so a request for more means it is cut short.
        // Empty input ends here too. The one remaining result, a need for more output space, goes
        // round the loop again.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::nullopt;
    }
}

std::optional<std::string> page_asset(std::span<const PageAsset> table, std::string_view key) {
    for (const PageAsset& asset : table) {
        if (asset.key == key) return brotli_decode(asset.data);
    }
    return std::nullopt;
}

std::optional<std::string> page_asset(std::string_view key) {
    return page_asset(page_assets(), key);
}

// The loop does not stop at the first match, so several entries with one key all contribute. An
// unknown key yields just the global hashes.
std::vector<PolicyHash> policy_hashes_for(std::span<const PolicyHash> global,
                                          std::span<const DocumentPolicyHashes> documents,
                                          std::string_view key) {
    std::vector<PolicyHash> hashes(global.begin(), global.end());
    for (const DocumentPolicyHashes& document : documents) {
        if (document.key == key) hashes.insert(hashes.end(), document.hashes.begin(), document.hashes.end());
    }
    return hashes;
}

std::vector<PolicyHash> policy_hashes_for(std::string_view key) {
    return policy_hashes_for(global_policy_hashes(), document_policy_hashes(), key);
}

// Splits the policy into word lists, edits those and joins them again, which also normalises the
// spacing. "default-src 'self'; script-src 'self'" with script hash H becomes "default-src 'self';
// script-src 'self' H".
std::string policy_with_hashes(std::string_view policy, std::span<const PolicyHash> hashes) {
    // Each directive as its list of words: the name, then the sources.
    std::vector<std::vector<std::string>> directives;
    while (!policy.empty()) {
        std::size_t end = policy.find(';');
        std::string_view text = policy.substr(0, end);
        policy = end == std::string_view::npos ? std::string_view{} : policy.substr(end + 1);
        std::vector<std::string> words;
        while (!text.empty()) {
            std::size_t start = text.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            text.remove_prefix(start);
            std::size_t stop = text.find(' ');
            words.emplace_back(text.substr(0, stop));
            text = stop == std::string_view::npos ? std::string_view{} : text.substr(stop);
        }
        // Empty pieces, such as the one after a trailing semicolon, are dropped. The search below
        // relies on this, as it calls front() on each list.
        if (!words.empty()) directives.push_back(std::move(words));
    }
    for (const PolicyHash& hash : hashes) {
        std::string_view name = hash.kind == PolicyHash::Kind::Script ? "script-src" : "style-src";
        auto directive = std::find_if(directives.begin(), directives.end(),
                                      [&](const auto& words) { return words.front() == name; });
        if (directive == directives.end()) {
            directives.push_back({std::string(name)});
            // push_back may move the storage, so the iterator is taken anew.
            directive = directives.end() - 1;
        }
        // The search starts after the directive's name. A newly added directive no longer falls
        // back to default-src, so without 'self' it would block the page's own files.
        if (std::find(directive->begin() + 1, directive->end(), "'self'") == directive->end()) {
            directive->insert(directive->begin() + 1, "'self'");
        }
        directive->emplace_back(hash.source);
    }
    std::string out;
    for (const auto& words : directives) {
        if (!out.empty()) out += "; ";
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i != 0) out += ' ';
            out += words[i];
        }
    }
    return out;
}

std::string_view content_type_for(std::string_view key) {
    auto ends_with = [&](std::string_view suffix) { return key.ends_with(suffix); };
    if (ends_with(".html")) return "text/html";
    if (ends_with(".js")) return "text/javascript";
    if (ends_with(".css")) return "text/css";
    return "application/octet-stream";
}

std::optional<AppResponse> serve_app_request(std::span<const PageAsset> table,
                                             std::span<const PolicyHash> global,
                                             std::span<const DocumentPolicyHashes> documents,
                                             std::string_view path) {
    std::optional<std::string> decoded = percent_decode(path);
    if (!decoded) return std::nullopt;
    // Slashes are stripped after decoding, so an escaped leading slash counts as well:
    // "/%2Findex.html" gives the key "/index.html". An empty path becomes "/", which is looked up
    // like any other key.
    std::string_view rest = *decoded;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    std::string key = "/" + std::string(rest);
    std::optional<std::string> body = page_asset(table, key);
    if (!body) return std::nullopt;
    AppResponse response{std::string(content_type_for(key)), std::move(*body), std::nullopt};
    if (key.ends_with(".html")) {
        response.content_security_policy = policy_with_hashes(
            kContentSecurityPolicy, policy_hashes_for(global, documents, key));
    }
    return response;
}

std::optional<AppResponse> serve_app_request(std::string_view path) {
    return serve_app_request(page_assets(), global_policy_hashes(), document_policy_hashes(),
                             path);
}

}  // namespace hw::app
