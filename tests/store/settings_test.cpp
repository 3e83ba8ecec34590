/*
 * Pins how the settings record is loaded, repaired and saved as settings.json, and how patches and
 * newly noted apps change it in memory. The disk tests share one path: write raw bytes into a
 * TempDir, call load_settings or save_settings, then compare the record and the exact bytes left
 * behind. A load hands back a usable record whatever the file holds, while saving and patching
 * return a result that has to be checked. Larger tests run over tables of named rows, each on its
 * own folder or its own copy of the record, so no row depends on the one before.
 */
#include "store/settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "model/json_parse.hpp"
#include "store/names.hpp"
#include "temp_dir.hpp"

namespace hw {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;
using namespace std::string_literals;

// Accepts lower-case hex in groups of 8-4-4-4-12, with 4 as the version digit and 8, 9, a or b as
// the variant digit. For example 0f8e6d2c-1b3a-4c5d-9e7f-a1b2c3d4e5f6 passes: its third group
// starts with 4 and its fourth with 9.
bool is_uuid_v4(const std::string& s) {
    // Static, so the pattern is compiled on the first call and then reused.
    static const std::regex form(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    // regex_match must consume the whole string, so text before or after the id fails without
    // anchors in the pattern.
    return std::regex_match(s, form);
}

// Goes field by field because the device id is random: two default records are never expected to
// be equal, so only the form of the id can be checked. The table of load cases also passes this
// function as a check, so its signature has to keep fitting LoadCase::check.
void expect_defaults(const LocalSettings& s) {
    EXPECT_EQ(s.serverUrl, official_server_url);
    EXPECT_TRUE(is_uuid_v4(s.deviceId)) << s.deviceId;
    EXPECT_EQ(s.idleThresholdSecs, 300u);
    EXPECT_TRUE(s.exclusions.empty());
    EXPECT_EQ(s.neverIdle, builtin_names().neverIdle);
    EXPECT_TRUE(s.nameOverrides.empty());
    EXPECT_TRUE(s.recentApps.empty());
    EXPECT_FALSE(s.paused);
}

TEST(LocalSettingsDefaults, EachCallDrawsItsOwnDeviceId) {
    const LocalSettings a = LocalSettings::defaults();
    const LocalSettings b = LocalSettings::defaults();
    expect_defaults(a);
    // An id that was fixed or cached would have the right form and pass expect_defaults; only a
    // second draw shows the difference.
    EXPECT_NE(a.deviceId, b.deviceId);
    // ElementsAre fixes order as well as content. expect_defaults compares with builtin_names()
    // and would silently follow a change to that list, so this is the place where such a change
    // fails.
    EXPECT_THAT(a.neverIdle, ::testing::ElementsAre("VLC", "IINA", "QuickTime Player", "Netflix",
                                                    "YouTube", "Steam", "War Thunder", "Zoom"));
}

// What load_settings does with each kind of file, and what it leaves on disk.
struct LoadCase {
    std::string name;
    std::optional<std::string> file;  // none: no settings.json at all
    // With untouched, settings.json keeps its bytes or stays absent, and the older .bad file
    // survives. With set_aside, settings.json is gone and its bytes have replaced those in
    // settings.json.bad. A set_aside case must supply a file, since the test then reads the
    // optional without asking whether it is set.
    enum Disk { untouched, set_aside } disk;
    // Each set_aside row uses expect_defaults here, because a rejected file contributes no values,
    // not even the ones that could be read.
    std::function<void(const LocalSettings&)> check;

    // GoogleTest finds this by argument-dependent lookup when it prints a parameter, so a case
    // appears under its name and not as a dump of its contents.
    friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }
};

// The instantiated suite is called Files/LoadSettings, so the plain TEST under LoadSettings
// further down belongs to a separate suite and does not use this fixture.
class LoadSettings : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadSettings, RepairsOrSetsAside) {
    const LoadCase& c = GetParam();
    TempDir dir;
    // Planted in every case so that both outcomes can be seen: an accepted file must leave these
    // bytes alone, and a rejected one must replace them.
    write_bytes(dir / "settings.json.bad", "an older bad file");
    if (c.file) write_bytes(dir / "settings.json", *c.file);

    const LocalSettings settings = load_settings(dir.path());
    c.check(settings);

    if (c.disk == LoadCase::set_aside) {
        EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
        // Compared byte for byte, so nothing of the user's text may be lost or re-encoded on the
        // way. This holds for the NUL in nul_inside too, which stays in the string because that
        // literal has the s suffix.
        EXPECT_EQ(read_bytes(dir / "settings.json.bad"), *c.file);
    } else {
        // For missing_file both sides are false: handing out defaults must not create a file.
        EXPECT_EQ(std::filesystem::exists(dir / "settings.json"), c.file.has_value());
        if (c.file) {
            EXPECT_EQ(read_bytes(dir / "settings.json"), *c.file);
        }
        EXPECT_EQ(read_bytes(dir / "settings.json.bad"), "an older bad file");
    }
    // Holds for both outcomes, as a load must not leave a temporary file in the folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.tmp"));
}

// The accepted rows show what is tolerated: absent keys, unknown keys, line ends after the value
// and repeated override names. In the rejected rows a single bad value costs the whole file. The
// last argument turns case names into test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadSettings,
    ::testing::Values(
        LoadCase{"missing_file", std::nullopt, LoadCase::untouched, expect_defaults},
        LoadCase{"empty_object", "{}", LoadCase::untouched, expect_defaults},
        LoadCase{"trailing_line_feed_accepted", "{}\r\n", LoadCase::untouched, expect_defaults},
        LoadCase{"array_form_with_trailing_defaults",
                 R"(["https://example.test/", "dev-1", 120, ["Slack"]])", LoadCase::untouched,
                 [](const LocalSettings& s) {
                     // Array elements fill the fields in the order in which the record is written:
                     // serverUrl, deviceId, idleThresholdSecs, exclusions and so on. The third
                     // element, 120, therefore becomes the idle threshold.
                     EXPECT_EQ(s.serverUrl, "https://example.test/");
                     EXPECT_EQ(s.deviceId, "dev-1");
                     EXPECT_EQ(s.idleThresholdSecs, 120u);
                     EXPECT_THAT(s.exclusions, ::testing::ElementsAre("Slack"));
                     // The array ends after four elements, so neverIdle, the fifth field, falls
                     // back to its default.
                     EXPECT_EQ(s.neverIdle, builtin_names().neverIdle);
                 }},
        LoadCase{"unknown_keys_ignored", R"({"theme": {"dark": [1, null]}, "paused": true})",
                 LoadCase::untouched,
                 [](const LocalSettings& s) {
                     // The unknown key comes first and holds nested values, so the reader has to
                     // skip all of it correctly to reach this one.
                     EXPECT_TRUE(s.paused);
                     EXPECT_EQ(s.serverUrl, official_server_url);
                 }},
        LoadCase{"override_given_twice_keeps_last",
                 R"({"nameOverrides": {"code.exe": "One", "code.exe": "Two"}})",
                 LoadCase::untouched,
                 [](const LocalSettings& s) {
                     // A repeated name inside the map is settled in favour of the last value,
                     // whereas a repeated field name, as in repeated_key, gets the file set aside.
                     EXPECT_THAT(s.nameOverrides,
                                 ::testing::ElementsAre(::testing::Pair("code.exe", "Two")));
                 }},
        // Left under its name, the next save would write over it.
        LoadCase{"not_utf8", "{\"serverUrl\": \"caf\xE9\"}", LoadCase::set_aside,
                 expect_defaults},
        LoadCase{"not_utf8_overlong_slash", "{\"serverUrl\": \"\xC0\xAF\"}", LoadCase::set_aside,
                 expect_defaults},
        LoadCase{"nul_inside", "{\"paused\": true,\0 \"idleThresholdSecs\": 60}"s,
                 LoadCase::set_aside, expect_defaults},
        LoadCase{"truncated", R"({"serverUrl": "https://example.test/", "excl)", LoadCase::set_aside,
                 expect_defaults},
        LoadCase{"text_garbage", "settings? what settings\n", LoadCase::set_aside, expect_defaults},
        LoadCase{"ten_megabytes_of_x", std::string(10 << 20, 'x'), LoadCase::set_aside,
                 expect_defaults},
        LoadCase{"byte_order_mark", "\xEF\xBB\xBF{}", LoadCase::set_aside, expect_defaults},
        LoadCase{"null_server_url", R"({"serverUrl": null})", LoadCase::set_aside, expect_defaults},
        LoadCase{"repeated_key", R"({"paused": true, "paused": false})", LoadCase::set_aside,
                 expect_defaults},
        LoadCase{"trailing_text", R"({"paused": true} x)", LoadCase::set_aside, expect_defaults},
        LoadCase{"second_value", "{} {}", LoadCase::set_aside, expect_defaults},
        LoadCase{"wrong_type", R"({"paused": "yes"})", LoadCase::set_aside, expect_defaults},
        LoadCase{"override_value_not_a_string", R"({"nameOverrides": {"a.exe": 1}})",
                 LoadCase::set_aside, expect_defaults},
        LoadCase{"negative_idle", R"({"idleThresholdSecs": -1})", LoadCase::set_aside,
                 expect_defaults},
        LoadCase{"fractional_idle", R"({"idleThresholdSecs": 120.5})", LoadCase::set_aside,
                 expect_defaults},
        LoadCase{"exponent_idle", R"({"idleThresholdSecs": 1e3})", LoadCase::set_aside,
                 expect_defaults},
        LoadCase{"array_longer_than_the_record", "[\"\", \"\", 300, [], [], {}, [], false, 1]",
                 LoadCase::set_aside, expect_defaults},
        LoadCase{"not_an_object", "\"settings\"", LoadCase::set_aside, expect_defaults}),
    [](const auto& info) { return info.param.name; });

// The save that follows a load (at start-up when signed in, or with the first change) must
// not take the user's file with it.
TEST(LoadSettings, AFileSetAsideSurvivesTheNextSave) {
    TempDir dir;
    // The lone byte E9 is not valid UTF-8, so the file is rejected as a whole. Its readable
    // "paused": true is dropped as well, which is why expect_defaults can demand false below.
    const std::string stored = "{\"exclusions\": [\"Caf\xE9\"], \"paused\": true}";
    write_bytes(dir / "settings.json", stored);
    LocalSettings settings = load_settings(dir.path());
    expect_defaults(settings);
    // Moves the record away from the defaults, so the last comparison proves that the saved values
    // came back.
    settings.paused = true;
    ASSERT_TRUE(save_settings(dir.path(), settings));
    // The save writes a new settings.json and must leave the copy that the load set aside as it
    // was.
    EXPECT_EQ(read_bytes(dir / "settings.json.bad"), stored);
    EXPECT_EQ(load_settings(dir.path()), settings);
}

TEST(LoadSettingsRepair, ClampsTheIdleThreshold) {
    // A whole number outside 60 to 3600 is pulled to the nearer limit and the file stays accepted:
    // 59 loads as 60 and 3601 as 3600. The largest value fills 64 unsigned bits; read as a signed
    // number it would be -1 and miss the upper limit.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
        {0, 60},      {5, 60},       {59, 60},
        {60, 60},     {300, 300},    {3600, 3600},
        {3601, 3600}, {99999, 3600}, {18446744073709551615ull, 3600},
    };
    for (const auto& [stored, loaded] : cases) {
        TempDir dir;
        write_bytes(dir / "settings.json",
                    "{\"idleThresholdSecs\": " + std::to_string(stored) + "}");
        EXPECT_EQ(load_settings(dir.path()).idleThresholdSecs, loaded) << stored;
    }
}

TEST(LoadSettingsRepair, CleansListsAndCutsRecentApps) {
    TempDir dir;
    std::string recent;
    // Writes " App 0" to " App 29" twice over, each with a leading blank. Cleaning would remove
    // both the blanks and the repeats, so the entries that survive show whether the list was
    // cleaned or merely cut.
    for (int i = 0; i < 60; ++i)
        recent += std::string(i ? "," : "") + "\" App " + std::to_string(i % 30) + "\"";
    write_bytes(dir / "settings.json",
                "{\"exclusions\": [\"Slack\", \" slack \", \"SLACK\", \"\", \"\u200B\"],"
                " \"neverIdle\": [\"VLC\", \"vlc\", \" Kodi\"],"
                " \"recentApps\": [" +
                    recent + "]}");
    const LocalSettings s = load_settings(dir.path());
    // The second and third entries match the first once trimmed and case-folded. The empty string
    // and the zero-width space clean to nothing and are dropped.
    EXPECT_THAT(s.exclusions, ::testing::ElementsAre("Slack"));
    EXPECT_THAT(s.neverIdle, ::testing::ElementsAre("VLC", "Kodi"));
    // Sixty entries are cut to the first fifty. This has to be an ASSERT, because the indexes
    // below would run past the end of a shorter list.
    ASSERT_EQ(s.recentApps.size(), 50u);
    // Recent entries are cut, not cleaned or de-duplicated.
    EXPECT_EQ(s.recentApps[0], " App 0");
    // Entry 30 was built from 30 % 30 = 0, so it repeats entry 0 and would be missing had repeats
    // been removed.
    EXPECT_EQ(s.recentApps[30], " App 0");
    // The last entry kept has index 49, and 49 % 30 = 19.
    EXPECT_EQ(s.recentApps[49], " App 19");
}

TEST(LoadSettingsRepair, BlankDeviceIdIsRedrawnOnEveryLoadUntilSaved) {
    TempDir dir;
    // In the raw literal, \t reaches the file as a JSON escape, and the parser turns it into a
    // tab. The stored id thus consists of white space only.
    write_bytes(dir / "settings.json", R"({"deviceId": " \t "})");
    const std::string first = load_settings(dir.path()).deviceId;
    const std::string second = load_settings(dir.path()).deviceId;
    EXPECT_TRUE(is_uuid_v4(first));
    // The repair happens in memory only. The file still holds the blank id, so the second load
    // finds it again and draws another.
    EXPECT_NE(first, second);

    LocalSettings loaded = load_settings(dir.path());
    ASSERT_TRUE(save_settings(dir.path(), loaded));
    // Saving is what makes a drawn id permanent, so a caller that needs a stable id has to save
    // after the load.
    EXPECT_EQ(load_settings(dir.path()).deviceId, loaded.deviceId);
}

TEST(LoadSettingsRepair, KeptDeviceIdStaysExactlyAsStored) {
    TempDir dir;
    write_bytes(dir / "settings.json", R"({"deviceId": "  my-device  "})");
    // Only a blank id is replaced. One with visible text is neither trimmed nor held to the UUID
    // form, since either would change the id already stored.
    EXPECT_EQ(load_settings(dir.path()).deviceId, "  my-device  ");
}

TEST(LoadSettingsRepair, MissingDeviceIdIsANewUuidPerLoad) {
    TempDir dir;
    write_bytes(dir / "settings.json", R"({"paused": true})");
    const std::string first = load_settings(dir.path()).deviceId;
    EXPECT_TRUE(is_uuid_v4(first));
    EXPECT_NE(first, load_settings(dir.path()).deviceId);
    // Drawing an id must not write it back: the bytes are the same after two loads.
    EXPECT_EQ(read_bytes(dir / "settings.json"), R"({"paused": true})");
}

// Sets every field by hand and avoids defaults(), so two calls give equal records and tests can
// compare against a second call. The values need no repair on load: 900 lies within 60 to 3600 and
// the lists are already clean. The quotes and the backslash in the overrides are there to exercise
// JSON escaping.
LocalSettings sample_settings() {
    LocalSettings s;
    s.serverUrl = "https://presence.example.test";
    s.deviceId = "0f8e6d2c-1b3a-4c5d-9e7f-a1b2c3d4e5f6";
    s.idleThresholdSecs = 900;
    s.exclusions = {"Slack", "Zoom"};
    s.neverIdle = {"VLC"};
    s.nameOverrides = {{"code.exe", "Editor \"Pro\""}, {"tool", "Tool\\Box"}};
    s.recentApps = {"Firefox"};
    s.paused = true;
    return s;
}

TEST(SaveSettings, WritesThePrettyFormExactly) {
    TempDir dir;
    ASSERT_TRUE(save_settings(dir.path(), sample_settings()));
    // Fixes the key order, the two-blank indent, one list entry per line and the absence of a
    // final line feed. In the file each quote and backslash inside a value gains one backslash,
    // and the C++ literal doubles these again.
    EXPECT_EQ(read_bytes(dir / "settings.json"),
              "{\n"
              "  \"serverUrl\": \"https://presence.example.test\",\n"
              "  \"deviceId\": \"0f8e6d2c-1b3a-4c5d-9e7f-a1b2c3d4e5f6\",\n"
              "  \"idleThresholdSecs\": 900,\n"
              "  \"exclusions\": [\n"
              "    \"Slack\",\n"
              "    \"Zoom\"\n"
              "  ],\n"
              "  \"neverIdle\": [\n"
              "    \"VLC\"\n"
              "  ],\n"
              "  \"nameOverrides\": {\n"
              "    \"code.exe\": \"Editor \\\"Pro\\\"\",\n"
              "    \"tool\": \"Tool\\\\Box\"\n"
              "  },\n"
              "  \"recentApps\": [\n"
              "    \"Firefox\"\n"
              "  ],\n"
              "  \"paused\": true\n"
              "}");
}

TEST(SaveSettings, EmptyValuesStayOnTheirKeysLines) {
    TempDir dir;
    LocalSettings s = LocalSettings::defaults();
    // Replaces the random id, as the output could not be compared with a fixed text otherwise.
    s.deviceId = "d";
    // neverIdle is the one container that defaults() fills; with it cleared, all four are empty
    // and none may spread over several lines.
    s.neverIdle.clear();
    ASSERT_TRUE(save_settings(dir.path(), s));
    EXPECT_EQ(read_bytes(dir / "settings.json"),
              "{\n"
              "  \"serverUrl\": \"" +
                  std::string(official_server_url) +
                  "\",\n"
                  "  \"deviceId\": \"d\",\n"
                  "  \"idleThresholdSecs\": 300,\n"
                  "  \"exclusions\": [],\n"
                  "  \"neverIdle\": [],\n"
                  "  \"nameOverrides\": {},\n"
                  "  \"recentApps\": [],\n"
                  "  \"paused\": false\n"
                  "}");
}

TEST(SaveSettings, ReadsBackToTheSameRecord) {
    TempDir dir;
    // Neither level exists yet, so the save has to create the parent as well.
    const auto folder = dir / "nested" / "app.hearthwick.desktop";
    LocalSettings s = sample_settings();
    // JSON does not allow raw control characters in strings, so U+0001 and the line feed must be
    // escaped on writing and restored on reading. The emoji adds a four-byte sequence, and using
    // the key side shows that names are treated like values.
    s.nameOverrides["é\u0001\n"] = "Ünïcode 😀";
    ASSERT_TRUE(save_settings(folder, s));
    EXPECT_EQ(load_settings(folder), s);
    // The compact form has to carry the same record without passing through a file.
    EXPECT_EQ(LocalSettings::deserialize(s.serialize()).value(), s);
}

TEST(SaveSettings, CompactSerializationHasNoWhiteSpace) {
    LocalSettings s = sample_settings();
    s.nameOverrides = {{"a", "b"}};
    s.exclusions.clear();
    // Keys come in the same order as in the pretty form; only the white space is gone. The plain
    // override "a" to "b" keeps escapes out of the expected text.
    EXPECT_EQ(s.serialize(),
              R"({"serverUrl":"https://presence.example.test",)"
              R"("deviceId":"0f8e6d2c-1b3a-4c5d-9e7f-a1b2c3d4e5f6","idleThresholdSecs":900,)"
              R"("exclusions":[],"neverIdle":["VLC"],"nameOverrides":{"a":"b"},)"
              R"("recentApps":["Firefox"],"paused":true})");
}

TEST(SaveSettings, RemovesALeftoverTemporaryFile) {
    TempDir dir;
    // Looks like a save that was cut off midway. The next save must not stumble over the existing
    // name, nor leave the fragment behind.
    write_bytes(dir / "settings.tmp", "{\"pau");
    ASSERT_TRUE(save_settings(dir.path(), sample_settings()));
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.tmp"));
    EXPECT_EQ(load_settings(dir.path()), sample_settings());
}

// The folder a save creates, and the file, are the user's alone whatever the umask.
TEST(SaveSettings, FolderAndFileAreOwnerOnly) {
    // A mask of 022 lets group and others keep read access, so owner-only modes further down
    // cannot be the work of the mask.
    const mode_t old_mask = ::umask(022);
    TempDir dir;
    const auto folder = dir / "config" / "app.hearthwick.desktop";
    // Reduced to a bool so that the mask is put back before an ASSERT can leave the test. The mask
    // belongs to the whole process and would otherwise carry over into later tests.
    const bool saved = save_settings(folder, sample_settings()).has_value();
    ::umask(old_mask);
    ASSERT_TRUE(saved);
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
    // Both levels were created by the save, so the parent has to be as private as the folder
    // itself.
    EXPECT_EQ(std::filesystem::status(dir / "config").permissions(),
              std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(folder / "settings.json").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(SaveSettings, FolderThatCannotBeCreatedIsAnError) {
    TempDir dir;
    // A regular file stands where a folder is needed, so creating sub fails for root too, which a
    // failure based on permissions would not.
    write_bytes(dir / "file", "x");
    auto result = save_settings(dir / "file" / "sub", sample_settings());
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().message.empty());
}

// A settings file that is there but cannot be read must survive the next save, or a passing
// read failure would wipe the user's exclusions for good.
TEST(SaveSettings, KeepsAnExistingFileThatCannotBeRead) {
    TempDir dir;
    const auto path = dir / "settings.json";
    std::filesystem::create_symlink("settings.json", path);  // reading it fails: ELOOP
    // An unreadable file yields defaults like a rejected one, but it must not be renamed to .bad,
    // as its contents were never seen.
    expect_defaults(load_settings(dir.path()));
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.bad"));

    // Renaming a new file onto the link would simply replace it, so the refusal has to come from
    // looking at the existing file first.
    auto result = save_settings(dir.path(), LocalSettings::defaults());
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message, ::testing::HasSubstr("settings.json can't be read"));
    EXPECT_TRUE(std::filesystem::is_symlink(path));

    if (::geteuid() != 0) {  // root reads any file whatever its permissions
        std::filesystem::remove(path);
        write_bytes(path, R"({"exclusions": ["Secret App"]})");
        // With no permission bits the file is present, but its owner cannot open it.
        std::filesystem::permissions(path, std::filesystem::perms::none);
        EXPECT_FALSE(save_settings(dir.path(), LocalSettings::defaults()));
        // Makes the file readable again to show that the refused save left its contents in place.
        std::filesystem::permissions(path, std::filesystem::perms::owner_read);
        EXPECT_THAT(load_settings(dir.path()).exclusions, ::testing::ElementsAre("Secret App"));
    }
}

TEST(ApplyPatch, ChangesOnlyWhatIsGiven) {
    LocalSettings base = sample_settings();
    struct Case {
        std::string name;
        LocalSettingsPatch patch;
        // States the outcome as an edit of the base record, so comparing whole records also
        // catches a change to a field that the patch did not name.
        std::function<void(LocalSettings&)> expected_change;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, [](LocalSettings&) {}},
        {"only paused", {.paused = false}, [](LocalSettings& s) { s.paused = false; }},
        {"server trimmed, trailing slash kept",
         {.serverUrl = " \u00A0https://x.test/ \t"},
         [](LocalSettings& s) { s.serverUrl = "https://x.test/"; }},
        {"blank server stored empty",
         {.serverUrl = "   "},
         [](LocalSettings& s) { s.serverUrl = ""; }},
        {"idle clamped low",
         {.idleThresholdSecs = 1},
         [](LocalSettings& s) { s.idleThresholdSecs = 60; }},
        {"idle clamped high",
         {.idleThresholdSecs = 7200},
         [](LocalSettings& s) { s.idleThresholdSecs = 3600; }},
        {"lists cleaned",
         {.exclusions = std::vector<std::string>{"Teams", " teams", ""},
          .neverIdle = std::vector<std::string>{}},
         [](LocalSettings& s) {
             // " teams" is a repeat of "Teams" once trimmed and case-folded, and the empty entry
             // is dropped.
             s.exclusions = {"Teams"};
             // An empty list counts as a given value, so it removes the base record's "VLC";
             // leaving the field out would keep it.
             s.neverIdle = {};
         }},
        {"empty overrides empty the map",
         {.nameOverrides = std::map<std::string, std::string>{}},
         [](LocalSettings& s) { s.nameOverrides.clear(); }},
        {"overrides replaced whole, as given",
         {.nameOverrides = std::map<std::string, std::string>{{" A.exe ", " x "}}},
         [](LocalSettings& s) {
             // Override names and values keep their blanks, unlike list entries and the server
             // address. The two overrides of the base record are gone, since the map is replaced
             // and not merged.
             s.nameOverrides = {{" A.exe ", " x "}};
         }},
    };
    for (const auto& c : cases) {
        LocalSettings actual = base;
        ASSERT_TRUE(apply_patch(actual, c.patch));
        LocalSettings expected = base;
        c.expected_change(expected);
        EXPECT_EQ(actual, expected) << c.name;
    }
}

// Saved, such text would make the next load reject the whole file and fall back to the
// defaults; it is refused before anything changes.
TEST(ApplyPatch, RefusesTextThatIsNotUtf8) {
    // Split in two because c is a hex digit: written together, \xFF and the c after it would be
    // read as one longer escape.
    const std::string bad = "Sl\xFF" "ck";
    struct Case {
        std::string field;
        LocalSettingsPatch patch;
    };
    // The first row also sets paused to false while the sample has true, so a patch applied in
    // part before the refusal would show. The two nameOverrides rows put the bad text in the name
    // and in the value, and both must report the same field.
    const std::vector<Case> cases = {
        {"serverUrl", {.serverUrl = "https://x.test/\xC3", .paused = false}},
        {"exclusions", {.exclusions = std::vector<std::string>{"Zoom", bad}}},
        {"neverIdle", {.neverIdle = std::vector<std::string>{"\xED\xA0\x80"}}},
        {"nameOverrides", {.nameOverrides = std::map<std::string, std::string>{{bad, "S"}}}},
        {"nameOverrides", {.nameOverrides = std::map<std::string, std::string>{{"s.exe", bad}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        LocalSettings settings = sample_settings();
        auto applied = apply_patch(settings, c.patch);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error(), "`" + c.field + "` holds text that is not valid UTF-8");
        EXPECT_EQ(settings, sample_settings());

        // Read as a command argument, the same patch is refused with the same text.
        json::Value value = to_value(c.patch);
        // No JSON text is parsed on this path, so the patch reader itself has to notice the bad
        // bytes.
        auto read = LocalSettingsPatch::deserialize(value);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), applied.error());
    }
}

TEST(LocalSettingsPatchReading, ReadsObjectsAndShortArrays) {
    struct Case {
        std::string name;
        std::string json;
        std::optional<LocalSettingsPatch> expected;  // none: refused
    };
    // Reading a patch is looser than loading the file: null means no change and a repeated key
    // keeps its last value, while load_settings sets a file aside for a null serverUrl or a
    // repeated key. An array follows the order serverUrl, idleThresholdSecs, exclusions,
    // neverIdle, nameOverrides, paused, so six elements are the limit and seven are refused.
    const std::vector<Case> cases = {
        {"empty object", "{}", LocalSettingsPatch{}},
        {"nulls leave settings alone", R"({"serverUrl": null, "paused": null})",
         LocalSettingsPatch{}},
        {"device id and recent apps ignored",
         R"({"deviceId": "x", "recentApps": ["a"], "paused": true})",
         LocalSettingsPatch{.paused = true}},
        {"last of a repeated key wins", R"({"paused": true, "paused": false})",
         LocalSettingsPatch{.paused = false}},
        {"short array", R"(["https://a.test", 90])",
         LocalSettingsPatch{.serverUrl = "https://a.test", .idleThresholdSecs = 90}},
        {"full array", R"([null, null, ["A"], null, {"k": "v"}, true])",
         LocalSettingsPatch{.exclusions = std::vector<std::string>{"A"},
                            .nameOverrides = std::map<std::string, std::string>{{"k", "v"}},
                            .paused = true}},
        {"seven elements", "[null, null, null, null, null, null, null]", std::nullopt},
        {"negative idle", R"({"idleThresholdSecs": -5})", std::nullopt},
        {"fractional idle", R"({"idleThresholdSecs": 90.5})", std::nullopt},
        {"wrong type", R"({"exclusions": "Slack"})", std::nullopt},
        {"override value not a string", R"({"nameOverrides": {"a": 1}})", std::nullopt},
        {"not an object", "true", std::nullopt},
    };
    for (const auto& c : cases) {
        auto value = json::parse(c.json);
        // The refused inputs are valid JSON too, so a failure below comes from reading the patch
        // and not from parsing.
        ASSERT_TRUE(value) << c.name;
        auto patch = LocalSettingsPatch::deserialize(*value);
        if (c.expected) {
            ASSERT_TRUE(patch) << c.name << ": " << patch.error();
            EXPECT_EQ(*patch, *c.expected) << c.name;
        } else {
            EXPECT_FALSE(patch) << c.name;
        }
    }
}

TEST(NormalizeList, DropsCaseInsensitiveDuplicatesKeepingTheFirstSpelling) {
    struct Case {
        std::string name;
        std::vector<std::string> input;
        std::vector<std::string> expected;
    };
    // Entries are cleaned before they are compared, and the comparison folds letters beyond ASCII,
    // so "École" and "ÉCOLE" count as one. note_recent_app is narrower and folds ASCII letters
    // only.
    const std::vector<Case> cases = {
        {"example list", {"Slack", " slack ", "SLACK", "", "\u200B"}, {"Slack"}},
        {"first spelling wins", {"zoom", "Zoom", "Teams"}, {"zoom", "Teams"}},
        {"non-ascii letters fold too", {"École", "école", "ÉCOLE"}, {"École"}},
        {"final sigma folds like a plain sigma", {"ΟΔΟΣ", "οδος"}, {"ΟΔΟΣ"}},
        {"entries are cleaned", {" \u202EVLC\u00A0"}, {"VLC"}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_list(c.input), c.expected) << c.name;
}

TEST(NormalizeList, KeepsTheFirstHundredAppendedEntries) {
    // Thirty blank entries come first and clean to nothing. The limit counts what is kept, not
    // what is read: if the blanks counted, the list would end at "App 69" and not "App 99".
    std::vector<std::string> input(30, "  ");
    for (int i = 0; i < 150; ++i) input.push_back("App " + std::to_string(i));
    const auto cleaned = normalize_list(input);
    ASSERT_EQ(cleaned.size(), 100u);
    EXPECT_EQ(cleaned.front(), "App 0");
    EXPECT_EQ(cleaned.back(), "App 99");
}

TEST(NoteRecentApp, MovesKnownNamesAndAddsNewOnes) {
    std::vector<std::string> full;
    for (int i = 0; i < 50; ++i) full.push_back("App " + std::to_string(i));
    std::vector<std::string> full_after = full;
    full_after.insert(full_after.begin(), "New");
    // The list is full at fifty, so a new name at the front pushes out the last one, "App 49".
    full_after.pop_back();
    struct Case {
        std::string name;
        std::vector<std::string> before;
        std::string noted;
        std::vector<std::string> after;
        // True only for a name that was not on the list yet. Moving a known name reports false, as
        // does a name that cleans to nothing.
        bool added;
    };
    // A match takes the stored spelling to the front, so noting "slack" moves "Slack". Because
    // only ASCII letters fold here, "école" does not match "École" and becomes an entry of its
    // own.
    const std::vector<Case> cases = {
        {"ascii case match moves with stored spelling",
         {"Zoom", "Slack"},
         "slack",
         {"Slack", "Zoom"},
         false},
        {"move from the middle", {"A", "B", "C", "D"}, "c", {"C", "A", "B", "D"}, false},
        {"already first", {"Zoom", "Slack"}, "Zoom", {"Zoom", "Slack"}, false},
        {"new name on a full list", full, "New", full_after, true},
        {"invisible name changes nothing", {"Zoom"}, "\u200B\u2060 ", {"Zoom"}, false},
        {"non-ascii case differs", {"École"}, "école", {"école", "École"}, true},
        {"name is cleaned first", {}, " \u200BTeams ", {"Teams"}, true},
    };
    for (const auto& c : cases) {
        LocalSettings s;
        s.recentApps = c.before;
        EXPECT_EQ(note_recent_app(s, c.noted), c.added) << c.name;
        EXPECT_EQ(s.recentApps, c.after) << c.name;
    }
}

}  // namespace
}  // namespace hw
