/*
 * Checks the compressed page files built into the program against the page build on disk, and the
 * security policy served with them. The build folder and a SHA-256 computed here act as
 * independent references: the first for the decoded bytes, the second for the hash the program
 * lists for its script. Requests then go through the serving function, which looks up a path,
 * decodes the entry and, for the document, adds the policy. A small synthetic table shows what
 * damaged streams do, and the last test covers the merging of hashes into a policy as plain text.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/page_assets.hpp"

namespace {

namespace fs = std::filesystem;
using hw::app::PageAsset;
using hw::app::PolicyHash;

// Binary mode keeps the bytes as they are on disk, which the byte-for-byte comparisons need. A
// file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file of the page build, by the key the program serves it under.
std::map<std::string, std::string> page_build_files() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(HW_PAGE_DIR)) {
        if (!entry.is_regular_file()) continue;
        // A file at assets/x.js below the build folder gets the key "/assets/x.js". The generic
        // form uses forward slashes on every platform, as URL paths do.
        std::string key = "/" + fs::relative(entry.path(), HW_PAGE_DIR).generic_string();
        files[key] = read_file(entry.path());
    }
    return files;
}

// Builds a hash source as a policy spells it, single quotes included, from the raw bytes of a
// script.
std::string csp_hash(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    // Base64 writes 4 characters for every 3 bytes begun, plus a closing NUL, so four times the
    // digest limit is ample. The 32 bytes of SHA-256 give 44 characters, and the returned length
    // leaves the NUL out.
    unsigned char encoded[4 * EVP_MAX_MD_SIZE];
    int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), length) + "'";
}

std::vector<unsigned char> compress(const std::string& bytes, int quality) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()));
    // The size goes in as the capacity of the buffer and comes back as the length of the stream,
    // so the vector is cut to it afterwards.
    std::size_t size = out.size();
    bool ok = BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    out.data());
    EXPECT_TRUE(ok);
    out.resize(size);
    return out;
}

// Finds the script by its content type, because its file name has a part after "dashboard-" that
// the tests do not fix. Without a script the key is empty.
std::string script_key() {
    for (const PageAsset& asset : hw::app::page_assets()) {
        if (asset.content_type == "text/javascript") return std::string(asset.key);
    }
    return {};
}

TEST(PageAssets, table_holds_exactly_the_page_build_decoded_byte_for_byte) {
    auto files = page_build_files();
    ASSERT_EQ(files.size(), 3u);
    // Equal counts, together with finding each table key among the files, mean no build file is
    // left out as long as the table's keys are distinct.
    ASSERT_EQ(hw::app::page_assets().size(), files.size());
    for (const PageAsset& asset : hw::app::page_assets()) {
        SCOPED_TRACE(std::string(asset.key));
        auto file = files.find(std::string(asset.key));
        ASSERT_NE(file, files.end());
        auto decoded = hw::app::page_asset(asset.key);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, file->second);
        // The stored form must be smaller than the file, so an entry kept uncompressed would fail
        // here.
        EXPECT_LT(asset.data.size(), file->second.size());
    }
}

TEST(PageAssets, document_names_the_script_and_stylesheet_of_the_table) {
    auto document = hw::app::page_asset("/dashboard.html");
    ASSERT_TRUE(document.has_value());
    for (const PageAsset& asset : hw::app::page_assets()) {
        if (asset.key == "/dashboard.html") continue;
        EXPECT_TRUE(asset.key.starts_with("/assets/dashboard-")) << asset.key;
        // The quotes are part of the search, so the key has to be a whole quoted value and not
        // just the start of a longer path.
        EXPECT_NE(document->find("\"" + std::string(asset.key) + "\""), std::string::npos)
            << asset.key;
    }
    // The document holds no plain inline script or style block, which fits the empty list of
    // document hashes expected in the next test.
    EXPECT_EQ(document->find("<script>"), std::string::npos);
    EXPECT_EQ(document->find("<style"), std::string::npos);
}

TEST(PageAssets, the_one_global_hash_is_the_decoded_script_digest) {
    auto global = hw::app::global_policy_hashes();
    // The count is asserted first because the lines below index the first element.
    ASSERT_EQ(global.size(), 1u);
    EXPECT_EQ(global[0].kind, PolicyHash::Kind::Script);
    // The opening 'sha256- takes 8 characters with its quote, the Base64 text 44 and the closing
    // quote 1, which makes 53.
    EXPECT_EQ(global[0].source.size(), 53u);
    auto script = hw::app::page_asset(script_key());
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(global[0].source, csp_hash(*script));

    auto documents = hw::app::document_policy_hashes();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].key, "/dashboard.html");
    EXPECT_TRUE(documents[0].hashes.empty());
    // The document adds no hashes of its own, so it gets just the global one. A path that is not
    // in the table gets the global one as well.
    EXPECT_EQ(hw::app::policy_hashes_for("/dashboard.html").size(), 1u);
    EXPECT_EQ(hw::app::policy_hashes_for("/other.html").size(), 1u);
}

TEST(PageAssets, document_is_served_with_the_policy_and_the_script_hash) {
    auto response = hw::app::serve_app_request("/dashboard.html");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->content_type, "text/html");
    EXPECT_EQ(response->body, page_build_files()["/dashboard.html"]);
    std::string hash(hw::app::global_policy_hashes()[0].source);
    EXPECT_EQ(response->content_security_policy,
              "default-src 'self'; script-src 'self' " + hash +
                  "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                  "connect-src ipc: http://ipc.localhost");
}

TEST(PageAssets, script_and_stylesheet_carry_their_type_and_no_policy) {
    // Counting the assets checked keeps the test from passing when the loop skips everything.
    int seen = 0;
    for (const PageAsset& asset : hw::app::page_assets()) {
        if (asset.key.ends_with(".html")) continue;
        auto response = hw::app::serve_app_request(asset.key);
        ASSERT_TRUE(response.has_value()) << asset.key;
        EXPECT_EQ(response->content_type, asset.key.ends_with(".js") ? "text/javascript" : "text/css");
        EXPECT_FALSE(response->content_security_policy.has_value());
        ++seen;
    }
    EXPECT_EQ(seen, 2);
}

TEST(PageAssets, paths_are_looked_up_exactly_after_percent_decoding) {
    // A miss gives no response at all. Even "/" is not mapped to the document.
    struct Case {
        std::string path;
        bool found;
    };
    const std::vector<Case> cases = {
        {"/dashboard.html", true},
        {"dashboard.html", true},         // one leading "/" is added
        {"//dashboard.html", true},       // and only one is kept
        {"/dashboard%2Ehtml", true},      // percent-decoded before the lookup
        {"/Dashboard.html", false},       // keys are case-sensitive
        {"/dashboard.htm", false},
        {"/dashboard.html/", false},
        {"/dashboard.html%", false},      // a broken escape names nothing
        {"/dashboard.html%2", false},
        {"/dashboard%zzhtml", false},
        {"/", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hw::app::serve_app_request(c.path).has_value(), c.found) << c.path;
    }
}

// A small table of our own shows how streams that are not the stored form fare.
class SyntheticTable : public ::testing::Test {
protected:
    // The long runs of one letter compress very well, and the words between them make the text
    // more than a single run. The members below are built from this one in order of declaration,
    // so text must stay before good, and good before the two streams made from it.
    std::string text = std::string(5000, 'a') + "hearthwick page script" + std::string(300, 'z');
    std::vector<unsigned char> good = compress(text, 11);
    // Without its last three bytes the stream never reaches its end marker, although much of the
    // text could already be decoded from it.
    std::vector<unsigned char> truncated{good.begin(), good.end() - 3};
    // Here the stream itself is complete and one stray byte follows it. The decoder has to notice
    // the unused input and refuse the whole entry.
    std::vector<unsigned char> trailing = [this] {
        auto bytes = good;
        bytes.push_back(0x42);
        return bytes;
    }();
    std::vector<unsigned char> garbage{0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
};

TEST_F(SyntheticTable, only_complete_streams_decode) {
    const PageAsset table[] = {
        {"/good.js", good, "text/javascript"},
        {"/truncated.js", truncated, "text/javascript"},
        {"/trailing.js", trailing, "text/javascript"},
        {"/garbage.html", garbage, "text/html"},
        {"/empty.css", {}, "text/css"},
    };
    EXPECT_EQ(hw::app::page_asset(table, "/good.js"), text);
    EXPECT_FALSE(hw::app::page_asset(table, "/truncated.js").has_value());
    EXPECT_FALSE(hw::app::page_asset(table, "/trailing.js").has_value());
    EXPECT_FALSE(hw::app::page_asset(table, "/garbage.html").has_value());
    EXPECT_FALSE(hw::app::page_asset(table, "/empty.css").has_value());
    // A stream that cannot be decoded must give no response, rather than a document with a partial
    // or empty body.
    EXPECT_FALSE(hw::app::serve_app_request(table, {}, {}, "/garbage.html").has_value());
}

TEST_F(SyntheticTable, hash_follows_the_decoded_bytes_not_the_compression) {
    auto fast = compress(text, 1);
    // The two streams have to differ, or comparing the hashes of their decoded bytes would show
    // nothing.
    ASSERT_NE(fast, good);
    auto decoded_fast = hw::app::brotli_decode(fast);
    auto decoded_good = hw::app::brotli_decode(good);
    ASSERT_TRUE(decoded_fast && decoded_good);
    EXPECT_EQ(csp_hash(*decoded_fast), csp_hash(*decoded_good));
    std::string changed = text;
    // Index 10 lies inside the first run of 'a', so this changes exactly one byte.
    changed[10] = 'b';
    EXPECT_NE(csp_hash(changed), csp_hash(text));
}

TEST(PolicyWithHashes, hashes_go_to_their_directive_after_self) {
    // The sources are short made-up texts. They are expected in the policy exactly as given,
    // quotes included.
    const PolicyHash script{PolicyHash::Kind::Script, "'sha256-AAA='"};
    const PolicyHash style{PolicyHash::Kind::Style, "'sha256-BBB='"};
    struct Case {
        std::string name;
        std::string policy;
        std::vector<PolicyHash> hashes;
        std::string expected;
    };
    // In the last case the same hash is given twice and appears twice, so equal hashes are not
    // merged.
    const std::vector<Case> cases = {
        {"no hashes leave the policy as it is", std::string(hw::app::kContentSecurityPolicy), {},
         std::string(hw::app::kContentSecurityPolicy)},
        {"style hash joins style-src", "script-src 'self'; style-src 'self' 'unsafe-inline'",
         {style}, "script-src 'self'; style-src 'self' 'unsafe-inline' 'sha256-BBB='"},
        {"self comes first when missing", "script-src 'unsafe-eval'", {script},
         "script-src 'self' 'unsafe-eval' 'sha256-AAA='"},
        {"a missing directive is added", "default-src 'self'", {script, style},
         "default-src 'self'; script-src 'self' 'sha256-AAA='; style-src 'self' 'sha256-BBB='"},
        {"two script hashes keep their order", "script-src 'self'", {script, script},
         "script-src 'self' 'sha256-AAA=' 'sha256-AAA='"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hw::app::policy_with_hashes(c.policy, c.hashes), c.expected) << c.name;
    }
}

}  // namespace
