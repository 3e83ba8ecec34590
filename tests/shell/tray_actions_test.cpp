/*
 * Follows a tray menu click from its id to its effect: TrayAction::parse turns the id into an
 * action, and on_tray_menu_event carries it out. The sharing toggle goes through the settings file
 * and sends the engine a Settings command, the invisible toggle works from the engine's published
 * snapshot, opening acts on the desktop, and quitting is asked of the engine. Commands are drained
 * by sent(), so each read returns what came since the last one.
 */
#include "shell/tray_actions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "store/settings.hpp"
#include "tray_fixture.hpp"

namespace hw::shell {
namespace {

struct ParseCase {
    // A std::string, because one case carries a NUL: "open\0" with length 5 must not match "open",
    // and a C string could not tell them apart.
    std::string id;
    std::optional<TrayAction> action;
};

TEST(TrayActionParse, compares_exact_bytes) {
    using A = TrayAction;
    // A person id is whatever follows the first colon, untouched: "person:a:b" gives "a:b" and
    // "person:" gives an empty id. A change of case, an added space or a missing colon yields no
    // action.
    const std::vector<ParseCase> cases = {
        {"open", A{A::Open{}}},
        {"quit", A{A::Quit{}}},
        {"toggle:share", A{A::ToggleShare{}}},
        {"toggle:invisible", A{A::ToggleInvisible{}}},
        {"person:u1", A{A::Person{"u1"}}},
        {"person:", A{A::Person{""}}},
        {"person:a:b", A{A::Person{"a:b"}}},
        {"person: x ", A{A::Person{" x "}}},
        {"Open", std::nullopt},
        {"toggle:Share", std::nullopt},
        {"quit ", std::nullopt},
        {" open", std::nullopt},
        {"Person:u1", std::nullopt},
        {"person", std::nullopt},
        {"header", std::nullopt},
        {"section:0", std::nullopt},
        {"more:0", std::nullopt},
        {"offline:0", std::nullopt},
        {"", std::nullopt},
        {std::string("open\0", 5), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(TrayAction::parse(c.id), c.action) << "id \"" << c.id << "\"";
}

class TrayActions : public testing::TrayFixture {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer, and
        // pattern holds the real path afterwards. The data folder below it is named but not
        // created, which lets a test leave it absent or put a file in its place.
        std::string pattern = (std::filesystem::temp_directory_path() / "hw-tray-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        desktop->set_app_data_dir(root / "data");
        manage_core();
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::permissions(root, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(root, ignored);
    }

    // The settings of every Settings command sent, in order.
    std::vector<LocalSettings> settings_sent() {
        // sent() empties the channel, so commands of other kinds are dropped here and a second
        // call sees just the newer ones.
        std::vector<LocalSettings> out;
        for (auto& command : sent())
            if (auto* s = std::get_if<CoreCommand::Settings>(&command.value)) out.push_back(s->settings);
        return out;
    }

    void click(std::string_view id) { on_tray_menu_event(app, id); }

    std::filesystem::path root;
};

TEST_F(TrayActions, share_without_a_settings_file_starts_from_the_defaults) {
    click("toggle:share");
    const auto sent = settings_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].paused);
    EXPECT_EQ(sent[0].serverUrl, official_server_url);
    EXPECT_EQ(load_settings(root / "data").paused, true) << "the flipped settings are saved";
}

TEST_F(TrayActions, share_flips_the_stored_value_not_the_check_mark) {
    LocalSettings stored = LocalSettings::defaults();
    stored.paused = true;
    stored.exclusions = {"Secret"};
    ASSERT_TRUE(save_settings(root / "data", stored).has_value());
    // The snapshot says paused is false; the file decides.
    click("toggle:share");
    // The second click reads what the first one saved: true becomes false, then false becomes
    // true. Flipping the snapshot's false would have sent true both times.
    click("toggle:share");
    const auto sent = settings_sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[0].paused);
    EXPECT_EQ(sent[0].exclusions, std::vector<std::string>{"Secret"}) << "the rest passes unchanged";
    EXPECT_TRUE(sent[1].paused);
    EXPECT_TRUE(load_settings(root / "data").paused);
}

TEST_F(TrayActions, share_with_an_unwritable_settings_file_still_tells_the_engine) {
    // The data folder's place is taken by a file: nothing can be read or written there.
    std::ofstream(root / "data") << "not a folder";
    ::testing::internal::CaptureStderr();
    click("toggle:share");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("[settings] could not save: ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    const auto sent = settings_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].paused);
}

TEST_F(TrayActions, share_without_a_data_folder_reports_and_sends_nothing) {
    desktop->set_app_data_dir(std::unexpected(std::string("no folder")));
    ::testing::internal::CaptureStderr();
    click("toggle:share");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[settings] could not save: no folder\n");
    EXPECT_TRUE(sent().empty());
}

TEST_F(TrayActions, invisible_asks_for_the_opposite_of_the_snapshot) {
    for (bool shown : {false, true}) {
        StateView v;
        v.own.invisible = shown;
        view->store(std::make_shared<const StateView>(v));
        // Two clicks before any outcome is published read the same snapshot.
        click("toggle:invisible");
        // With false shown, both clicks ask for true; remembering the first click would give true,
        // then false.
        click("toggle:invisible");
        std::vector<bool> wanted;
        for (auto& command : sent())
            if (auto* s = std::get_if<CoreCommand::SetInvisible>(&command.value)) wanted.push_back(s->invisible);
        EXPECT_EQ(wanted, (std::vector<bool>{!shown, !shown})) << "shown invisible " << shown;
    }
}

TEST_F(TrayActions, open_and_person_open_the_dashboard_at_once) {
    struct Case {
        const char* id;
        const char* page;
    };
    for (const Case c : {Case{"open", "dashboard.html#/people"}, Case{"person:a:b", "dashboard.html#/people/a:b"},
                         Case{"person:", "dashboard.html#/people/"}}) {
        // Ending the window of the previous round makes this click need a new one, so last_spec()
        // belongs to this id.
        desktop->end_window("dashboard");
        click(c.id);
        // On the main thread the window is made before the click returns.
        const auto spec = desktop->last_spec();
        ASSERT_TRUE(spec.has_value()) << c.id;
        EXPECT_EQ(spec->page, c.page) << c.id;
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(TrayActions, quit_asks_the_engine_and_nothing_happens_once_it_has_ended) {
    click("quit");
    const auto first = sent();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<CoreCommand::Quit>(first[0].value));
    // Dropping the receiver leaves later sends without a reader. sent() must not be called after
    // this, as it reads through commands.
    commands.reset();  // the engine's loop has ended
    click("quit");
    click("toggle:invisible");
    EXPECT_TRUE(desktop->exit_requests().empty());
}

TEST_F(TrayActions, ids_without_an_action_do_nothing) {
    for (const char* id : {"header", "section:0", "more:0", "offline:0", "Open"}) click(id);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(desktop->calls().empty());
}

TEST_F(TrayActions, a_click_in_the_tray_menu_reaches_the_action) {
    made_tray();
    // Rendering puts the entries with their ids into the fake tray, so these clicks take the whole
    // route from the menu to the handler instead of calling it directly.
    ASSERT_TRUE(render_tray(*app->tray(), build_tray_model(testing::online_view(1))).has_value());
    tray.click("person:p01");
    tray.click("toggle:invisible");
    tray.click("section:0");
    const auto spec = desktop->last_spec();
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->page, "dashboard.html#/people/p01");
    const auto commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<CoreCommand::SetInvisible>(commands[0].value));
}

}  // namespace
}  // namespace hw::shell
