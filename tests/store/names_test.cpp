/*
 * Pins the embedded table of program names at three levels: its raw bytes, the parsed form, and
 * the answers given from it. The parsed table is compared with a second copy kept here, so a
 * change to the shipped text has to be repeated in this code. Lookup and display-name resolution
 * are then driven by case tables against the shared built-in instance, with no files involved.
 */
#include "store/names.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/json_parse.hpp"

namespace hw {
namespace {

// Second copy of the apps part of the embedded text, in the same order, because one test compares
// the two position by position. Keys are unique but display names are not: "com.google.Chrome"
// gives "Chrome" while "chrome.exe" gives "Google Chrome".
const std::vector<std::pair<std::string, std::string>> expected_apps = {
    {"com.microsoft.VSCode", "VS Code"},
    {"com.google.Chrome", "Chrome"},
    {"com.apple.Safari", "Safari"},
    {"org.mozilla.firefox", "Firefox"},
    {"company.thebrowser.Browser", "Arc"},
    {"com.tinyspeck.slackmacgap", "Slack"},
    {"com.hnc.Discord", "Discord"},
    {"com.spotify.client", "Spotify"},
    {"com.figma.Desktop", "Figma"},
    {"com.adobe.Photoshop", "Photoshop"},
    {"com.adobe.PremierePro", "Premiere Pro"},
    {"com.adobe.AfterEffects", "After Effects"},
    {"com.blackmagic-design.DaVinciResolve", "DaVinci Resolve"},
    {"com.apple.Terminal", "Terminal"},
    {"com.googlecode.iterm2", "iTerm2"},
    {"com.apple.dt.Xcode", "Xcode"},
    {"com.valvesoftware.steam", "Steam"},
    {"us.zoom.xos", "Zoom"},
    {"notion.id", "Notion"},
    {"code.exe", "VS Code"},
    {"chrome.exe", "Google Chrome"},
    {"firefox.exe", "Firefox"},
    {"slack.exe", "Slack"},
    {"discord.exe", "Discord"},
    {"spotify.exe", "Spotify"},
    {"figma.exe", "Figma"},
    {"photoshop.exe", "Photoshop"},
    {"adobe premiere pro.exe", "Premiere Pro"},
    {"afterfx.exe", "After Effects"},
    {"resolve.exe", "DaVinci Resolve"},
    {"steam.exe", "Steam"},
    {"aces.exe", "War Thunder"},
    {"zoom.exe", "Zoom"},
    {"notion.exe", "Notion"},
    {"msedge.exe", "Microsoft Edge"},
    {"explorer.exe", "File Explorer"},
    {"windowsterminal.exe", "Terminal"},
    {"vlc.exe", "VLC"},
};

TEST(EmbeddedNames, BytesAreTheShippedTextWithCrLfLineEnds) {
    const std::string_view text = names_json_text();
    // The size counts both bytes of every line end, so an edit or a line-end conversion of the
    // text shows up here first.
    EXPECT_EQ(text.size(), 1549u);
    EXPECT_TRUE(
        text.starts_with("{\r\n  \"apps\": {\r\n    \"com.microsoft.VSCode\": \"VS Code\",\r\n"));
    EXPECT_TRUE(text.ends_with("    \"Zoom\"\r\n  ]\r\n}\r\n"));
    // Both directions are needed: the first check finds an LF without its CR, the second a CR
    // without its LF. The index tests come first so that neither end of the text is overrun.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
        }
        if (text[i] == '\r') {
            ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at " << i;
        }
    }
}

TEST(EmbeddedNames, ReadsAsThirtyEightAppsAndEightNeverIdleInTableOrder) {
    auto names = Names::deserialize(names_json_text());
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ(names->apps.size(), 38u);
    // With the size already equal, finding every expected key also proves that there are no extra
    // ones. A missing key makes at() throw, which fails the test.
    for (const auto& [key, display] : expected_apps) {
        EXPECT_EQ(names->apps.at(key), display) << key;
    }
    EXPECT_THAT(names->neverIdle,
                ::testing::ElementsAre("VLC", "IINA", "QuickTime Player", "Netflix", "YouTube",
                                       "Steam", "War Thunder", "Zoom"));
    // The text keeps the table's order, which a map would not show.
    auto tree = json::parse(names_json_text());
    ASSERT_TRUE(tree);
    const json::Object& apps = tree->find("apps")->as_object();
    // Equal sizes are asserted first because the loop below indexes both lists with one counter.
    ASSERT_EQ(apps.size(), expected_apps.size());
    for (std::size_t i = 0; i < apps.size(); ++i) EXPECT_EQ(apps[i].first, expected_apps[i].first);
    EXPECT_EQ(builtin_names(), *names);
}

// Unknown keys such as "extra" are ignored, but a missing required key is an error that names it,
// and a repeated key is refused rather than letting one value win.
TEST(NamesReading, RequiresBothKeysAndRejectsRepeats) {
    EXPECT_TRUE(Names::deserialize(R"({"apps": {}, "neverIdle": [], "extra": 1})"));
    auto missing = Names::deserialize(R"({"apps": {}})");
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error(), ::testing::HasSubstr("`neverIdle`"));
    EXPECT_FALSE(Names::deserialize(R"({"apps": {}, "apps": {}, "neverIdle": []})"));
}

TEST(NamesLookup, ExactKeysAndExecutableNamesInAnyCase) {
    const Names& names = builtin_names();
    // Case is ignored for executable names only: "Code.EXE" finds "code.exe", while
    // "com.apple.safari" misses "com.apple.Safari". The ending is part of the key, so "code" alone
    // finds nothing.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"code.exe", "VS Code"},
        {"Code.EXE", "VS Code"},
        {"ADOBE PREMIERE PRO.EXE", "Premiere Pro"},
        {"com.apple.Safari", "Safari"},
        {"COM.APPLE.SAFARI", std::nullopt},
        {"com.apple.safari", std::nullopt},
        {"code", std::nullopt},
        {"", std::nullopt},
        {"unknown.exe", std::nullopt},
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(names.lookup(key), expected) << key;
}

TEST(ResolveDisplayName, OverridesThenTableThenOwnNames) {
    const Names& names = builtin_names();
    using Overrides = std::map<std::string, std::string>;
    struct Case {
        std::string name;
        std::string exe;
        // Tried as an override key and as a table key, each time after the exe, and used as the
        // name itself when neither matches.
        std::string descriptive;
        Overrides overrides;
        std::optional<std::string> expected;
    };
    // Each group of cases fixes one step of the order. A blank override ends the search with no
    // name instead of falling through to the table. Without a description, " Tool.EXE " is trimmed
    // and loses its ending to give "Tool", and "org.example.Tool" gives what follows its last dot;
    // where nothing is left, as with "org.example.", the result is none.
    const std::vector<Case> cases = {
        {"override by exe", "code.exe", "Visual Studio Code", {{"code.exe", "Editor"}}, "Editor"},
        {"exe override before name override",
         "code.exe",
         "Visual Studio Code",
         {{"Visual Studio Code", "ByName"}, {"code.exe", "ByExe"}},
         "ByExe"},
        {"override by descriptive name before the table",
         "code.exe",
         "Visual Studio Code",
         {{"Visual Studio Code", "ByName"}},
         "ByName"},
        {"blank override wins and gives none",
         "code.exe",
         "Visual Studio Code",
         {{"code.exe", " \u200B "}},
         std::nullopt},
        {"override key case must match", "code.exe", "", {{"Code.exe", "Editor"}}, "VS Code"},
        {"override value is cleaned", "x.exe", "", {{"x.exe", " \u202EShown\t"}}, "Shown"},
        {"table by exe", "code.exe", "Visual Studio Code", {}, "VS Code"},
        {"table by descriptive name", "unknown.exe", "chrome.exe", {}, "Google Chrome"},
        {"table by exe before descriptive name", "zoom.exe", "slack.exe", {}, "Zoom"},
        {"unlisted program gives its description", "tool.exe", "  My Tool\u200B ", {}, "My Tool"},
        {"no description gives the exe stem", "tool.exe", "", {}, "tool"},
        {"stem drops .exe in any case", " Tool.EXE ", "", {}, "Tool"},
        {"id gives its last part", "org.example.Tool", "", {}, "Tool"},
        {"name without a dot", "tool", "", {}, "tool"},
        {"exe that is only .exe", ".exe", "", {}, std::nullopt},
        {"id ending in a dot", "org.example.", "", {}, std::nullopt},
        {"nothing at all", "", "", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_display_name(names, c.exe, c.descriptive, c.overrides), c.expected)
            << c.name;
    }
}

}  // namespace
}  // namespace hw
