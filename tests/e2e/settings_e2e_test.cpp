// A damaged settings file at a real start of the program: it is kept aside byte for byte,
// the program starts with the defaults, and the first change saves over nothing of it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "model/json_write.hpp"
#include "program_fixture.hpp"
#include "store/settings.hpp"

namespace hw::e2e {
namespace {

using namespace std::string_literals;

// The bytes are a std::string so that a NUL inside counts as content. GoogleTest finds PrintTo by
// the argument's type and prints the short name in place of the raw bytes, which may be ten
// megabytes.
struct BadFile {
    const char* name;
    std::string bytes;
    friend void PrintTo(const BadFile& file, std::ostream* os) { *os << file.name; }
};

// Binary mode on both the writing and the reading side keeps the comparison exact to the byte.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// args must already be JSON text, as it is pasted into the request unchanged.
std::string invoke(const std::string& command, const std::string& args) {
    return "return " + host_request(R"({"op":"invoke","cmd":")" + command + R"(","args":)" + args + "}") + ";";
}

class BadSettingsFile : public ::testing::TestWithParam<BadFile>, public ProgramFixture {};

TEST_P(BadSettingsFile, is_kept_aside_and_the_program_starts_with_the_defaults) {
    const BadFile& file = GetParam();
    const auto settings_path = config_dir() / "settings.json";
    const auto aside_path = config_dir() / "settings.json.bad";
    {
        // The inner block closes the stream, so the whole file is on disk before the program is
        // launched.
        std::ofstream out(settings_path, std::ios::binary | std::ios::trunc);
        out << file.bytes;
    }

    const pid_t program = launch();
    auto page = next_page();
    ASSERT_TRUE(page) << "no dashboard opened";
    ASSERT_TRUE(page->wait_for("window.__hw !== undefined"));

    auto loaded = page->eval(invoke("get_local_settings", "{}"));
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(loaded->find("ok") && loaded->find("ok")->as_bool()) << json::write_compact(*loaded);
    const json::Value& settings = *loaded->find("value");
    EXPECT_EQ(settings.find("serverUrl")->as_string(), official_server_url);
    // The nul_inside file says 90 here and the truncated one names another server, so the defaults
    // show that no part of a damaged file was used.
    EXPECT_EQ(json::write_compact(*settings.find("idleThresholdSecs")), "300");
    EXPECT_FALSE(settings.find("paused")->as_bool());
    EXPECT_EQ(file_bytes(aside_path), file.bytes);

    // The first change saves the settings; the user's file must not go with it.
    auto changed = page->eval(invoke("update_local_settings", R"({"patch":{"paused":true}})"));
    ASSERT_TRUE(changed) << changed.error();
    ASSERT_TRUE(changed->find("ok") && changed->find("ok")->as_bool()) << json::write_compact(*changed);
    // Read from disk by the test itself: paused was false a moment ago, so true proves that the
    // save took place.
    EXPECT_TRUE(load_settings(config_dir()).paused);
    EXPECT_EQ(file_bytes(aside_path), file.bytes);
    EXPECT_TRUE(running(program));
}

// The names become part of the test names, so they keep to letters, digits and underscores. The s
// suffix on nul_inside is needed because a plain literal would end at its \0. In not_utf8 the byte
// E9 stands alone, which is no valid UTF-8 sequence, and 10 << 20 is 10,485,760 bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, BadSettingsFile,
    ::testing::Values(BadFile{"truncated", R"({"serverUrl": "https://example.test/", "exclus)"},
                      BadFile{"garbage", "\x1b[31mnot settings at all\n"},
                      BadFile{"not_utf8", "{\"exclusions\": [\"Caf\xE9\"], \"paused\": false}"},
                      BadFile{"nul_inside", "{\"paused\": false,\0 \"idleThresholdSecs\": 90}"s},
                      BadFile{"ten_megabytes_of_x", std::string(10 << 20, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hw::e2e
