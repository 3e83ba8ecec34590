/*
 * Exercises the commands that are answered locally, without a server: settings, autostart, the
 * state view and closing the dashboard. Each test calls a command by name with JSON text and
 * compares the answer with three traces it may leave: the settings file in the data folder, the
 * calls recorded by the autostart facility, and the commands posted to the core. Reading the
 * posted commands empties them, so a later look shows just what came since. Failures come in two
 * forms that the tests keep apart: a plain string when the host or the argument reader refuses,
 * and an object with `code` and `message` when the command itself fails.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "command_fixture.hpp"
#include "commands/autostart_xdg.hpp"
#include "commands/local_commands.hpp"
#include "store/atomic_file.hpp"
#include "store/settings.hpp"

namespace hw {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::Answer;
using testing::CommandTest;
using testing::kinds;

namespace fs = std::filesystem;

// std::get throws if the command holds another kind, so callers check the kinds first. The result
// refers into the command, which must outlive it.
const LocalSettings& settings_of(const CoreCommand& command) {
    return std::get<CoreCommand::Settings>(command.value).settings;
}

class Dispatch : public CommandTest {};

TEST_F(Dispatch, unknown_names_are_left_to_the_host_and_run_nothing) {
    // Names are matched exactly: another case, a trailing blank, a missing underscore, a hyphen in
    // its place and an empty name all miss.
    for (const char* name : {"Get_State", "GET_STATE", "get_state ", "getstate", "", "sign-up",
                             "set_autostart_"}) {
        Invocation invocation{name, json::Value(json::Object{}), probe_.reply()};
        EXPECT_FALSE(invoke_handler(invocation, ctx_)) << name;
        EXPECT_FALSE(invocation.reply.answered()) << "the reply stays with the host";
    }
    // invoke_or_refuse turns the unhandled name into a refusal. The count of one below also shows
    // that dropping the seven unanswered replies of the loop records no answer.
    invoke_or_refuse({"Set_Autostart", json::Value(json::Object{}), probe_.reply()}, ctx_);
    auto answers = probe_.answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].value, json::Value("Command Set_Autostart not found"));
    EXPECT_TRUE(autostart_->calls().empty());
    EXPECT_TRUE(posted().empty());
}

TEST_F(Dispatch, local_commands_answer_before_returning_on_the_calling_thread) {
    for (const char* name : {"get_state", "get_local_settings", "update_local_settings",
                             "clear_recent_apps", "get_autostart", "set_autostart",
                             "close_dashboard"}) {
        const auto before = probe_.answers().size();
        // One argument text serves all seven commands, as it holds both `patch` and `on`. The test
        // looks at when and on which thread the answer comes, not at whether it is a success.
        EXPECT_TRUE(invoke(name, R"({"patch":{},"on":false})"));
        auto answers = probe_.answers();
        // The answers are read without waiting, so a command that handed its work to another
        // thread could fail here. The count must hold before back() is used, or an earlier
        // command's answer would be taken for this one.
        ASSERT_EQ(answers.size(), before + 1) << name;
        EXPECT_EQ(answers.back().thread, std::this_thread::get_id()) << name;
    }
}

TEST_F(Dispatch, get_state_is_refused_until_the_core_is_managed) {
    unmanage_core();
    Answer refused = call("get_state");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value,
              json::Value("state not managed for field `core` on command `get_state`. You must "
                          "call `.manage()` before using this command"));

    StateView view;
    view.server = "https://a.example";
    view.officialServer = std::string(official_server_url);
    {
        // The block gives the lock back before the command runs; a handler taking the same mutex
        // on this thread would otherwise block. The receiver is kept too, so that the new sender's
        // channel still has its other end.
        std::lock_guard lock(core_mutex_);
        auto [sender, receiver] = make_channel<CoreCommand>();
        core_receiver_ = std::move(receiver);
        core_ = CoreHandle{std::move(sender), std::make_shared<SharedView>(view)};
    }
    Answer state = call("get_state");
    ASSERT_TRUE(state.ok);
    EXPECT_EQ(state.text(), to_json(view));
    // Comparing with to_json alone would still pass if the key names or their order changed there,
    // so the start of the text is also spelled out.
    EXPECT_THAT(state.text(), StartsWith(R"({"signedIn":false,"server":"https://a.example",)"));
}

TEST_F(Dispatch, get_state_returns_the_last_published_view) {
    StateView view;
    view.signedIn = true;
    view.me = User{"u1", "ann", "Ann"};
    view.connection = ConnectionState::online;
    // The view is replaced as a whole by a new shared object, and the next call has to pick it up.
    // The arguments are `null` here, which a command without parameters accepts.
    core_->shared_view->store(std::make_shared<const StateView>(view));
    Answer state = call("get_state", "null");
    ASSERT_TRUE(state.ok);
    EXPECT_EQ(state.text(), to_json(view));
}

class LocalSettingsCommands : public CommandTest {
protected:
    // Creates the folder first, since opening the stream does not. Binary mode keeps the bytes as
    // given, and the temporary stream closes at the end of the statement, so the text is on disk
    // before a command reads it.
    void write_settings(std::string_view text) {
        fs::create_directories(data_dir());
        std::ofstream(data_dir() / "settings.json", std::ios::binary) << text;
    }
    // A file that cannot be read gives an empty text instead of a failure.
    std::string read_settings_file() {
        auto text = read_file(data_dir() / "settings.json");
        return text ? *text : std::string();
    }
};

TEST_F(LocalSettingsCommands, get_local_settings_reads_afresh_and_writes_nothing) {
    Answer first = call("get_local_settings");
    Answer second = call("get_local_settings");
    ASSERT_TRUE(first.ok);
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(*first.value.find("serverUrl"), json::Value(std::string(official_server_url)));
    EXPECT_EQ(*first.value.find("idleThresholdSecs"), json::Value(300ull));
    // With no file to load, each call makes up a new device id. Two equal ids would mean that the
    // first call had kept or saved its defaults.
    EXPECT_NE(*first.value.find("deviceId"), *second.value.find("deviceId"));
    EXPECT_FALSE(fs::exists(data_dir() / "settings.json"));
    EXPECT_TRUE(posted().empty());

    // The file appears between two calls on the same context, so these values can be seen only if
    // the command goes back to the disk.
    write_settings(R"({"serverUrl":"https://mine.example","deviceId":"d1","paused":true})");
    Answer stored = call("get_local_settings");
    ASSERT_TRUE(stored.ok);
    EXPECT_EQ(*stored.value.find("serverUrl"), json::Value("https://mine.example"));
    EXPECT_EQ(*stored.value.find("deviceId"), json::Value("d1"));
    EXPECT_EQ(*stored.value.find("paused"), json::Value(true));
}

TEST_F(LocalSettingsCommands, get_local_settings_sets_an_unparsable_file_aside) {
    write_settings("{not json");
    Answer answer = call("get_local_settings");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(*answer.value.find("serverUrl"), json::Value(std::string(official_server_url)));
    // The bad file is renamed rather than overwritten: its content stays at hand under the new
    // name, while the old name is free for the next save.
    EXPECT_TRUE(fs::exists(data_dir() / "settings.json.bad"));
    EXPECT_FALSE(fs::exists(data_dir() / "settings.json"));
}

TEST_F(LocalSettingsCommands, update_saves_the_cleaned_settings_then_posts_them) {
    write_settings(R"({"deviceId":"d1","recentApps":["Zoom"]})");
    // The address loses its blanks but keeps its slash, 5 seconds is raised to 60, and the four
    // exclusions shrink to one: blanks are trimmed, case is ignored, the empty entry is dropped
    // and the first spelling stays. `deviceId` and `recentApps` cannot be patched, so the stored
    // `d1` and `Zoom` remain.
    Answer answer = call("update_local_settings", R"({"patch":{
        "serverUrl":"  https://x.example/  ", "idleThresholdSecs":5,
        "exclusions":["Slack"," slack ","SLACK",""], "paused":true,
        "deviceId":"other", "recentApps":[]}})");
    ASSERT_TRUE(answer.ok) << answer.text();
    // The whole text is compared to fix the key order as well. The default `neverIdle` list is
    // copied from the answer itself, so this test does not depend on its entries.
    EXPECT_EQ(answer.text(),
              R"({"serverUrl":"https://x.example/","deviceId":"d1","idleThresholdSecs":60,)"
              R"("exclusions":["Slack"],"neverIdle":)" +
                  json::write_compact(*answer.value.find("neverIdle")) +
                  R"(,"nameOverrides":{},"recentApps":["Zoom"],"paused":true})");

    // The answer, the file as loaded again and the posted command must all carry the same cleaned
    // values, not the raw patch.
    auto saved = load_settings(data_dir());
    EXPECT_EQ(to_json(saved), answer.text());
    auto commands = posted();
    ASSERT_THAT(kinds(commands), ElementsAre("Settings"));
    EXPECT_EQ(settings_of(commands[0]), saved);
}

TEST_F(LocalSettingsCommands, update_with_an_empty_patch_rewrites_the_loaded_values) {
    write_settings(R"({"deviceId":"d1","idleThresholdSecs":99999})");
    Answer answer = call("update_local_settings", R"({"patch":{}})");
    ASSERT_TRUE(answer.ok);
    // The stored 99999 is lowered to 3600 although the patch does not mention it. With the 5
    // raised to 60 in the test before, this gives both ends of the allowed range.
    EXPECT_EQ(*answer.value.find("idleThresholdSecs"), json::Value(3600ull));
    // The file has a blank after the colon, unlike the compact text of the answers, so a search in
    // the file must use this spelling.
    EXPECT_THAT(read_settings_file(), HasSubstr(R"("idleThresholdSecs": 3600)"));
    EXPECT_THAT(kinds(posted()), ElementsAre("Settings"));
}

struct RefusedPatch {
    // Becomes the end of the test's name, so it must be unique in the list and hold only letters,
    // digits and underscores.
    const char* what;
    std::string args;
    // A part of the message that must follow the common prefix. An empty text matches any message,
    // which leaves just the prefix to be checked.
    std::string key_text;
};

class UpdateRefused : public LocalSettingsCommands,
                      public ::testing::WithParamInterface<RefusedPatch> {};

TEST_P(UpdateRefused, touches_no_file_and_posts_nothing) {
    // The file leaves out most keys, so even a save that changed no value would alter its text and
    // be noticed.
    write_settings(R"({"deviceId":"d1","idleThresholdSecs":120})");
    const std::string before = read_settings_file();
    Answer answer = call("update_local_settings", GetParam().args);
    EXPECT_FALSE(answer.ok);
    ASSERT_TRUE(answer.value.is_string()) << "host refusals are plain strings";
    EXPECT_THAT(answer.value.as_string(),
                StartsWith("invalid args `patch` for command `update_local_settings`: "));
    EXPECT_THAT(answer.value.as_string(), HasSubstr(GetParam().key_text));
    EXPECT_EQ(read_settings_file(), before);
    EXPECT_TRUE(posted().empty());
}

// Covers a missing patch, wrong value types at the top, in a field and inside a list, and numbers
// that are not whole or are below zero. None is rounded, clamped or converted, whereas a whole
// number such as 5 is accepted and raised to 60.
INSTANTIATE_TEST_SUITE_P(
    Patches, UpdateRefused,
    ::testing::Values(
        RefusedPatch{"missing", "{}", "missing required key patch"},
        RefusedPatch{"negative_threshold", R"({"patch":{"idleThresholdSecs":-1}})", "integer"},
        RefusedPatch{"fractional_threshold", R"({"patch":{"idleThresholdSecs":120.5}})", ""},
        RefusedPatch{"paused_as_text", R"({"patch":{"paused":"yes"}})", "invalid type"},
        RefusedPatch{"list_of_numbers", R"({"patch":{"exclusions":[1]}})", "invalid type"},
        RefusedPatch{"not_an_object", R"({"patch":"x"})", "LocalSettingsPatch"}),
    [](const auto& info) { return std::string(info.param.what); });

// Saved, such text would make the next load reject the file and fall back to defaults. The
// patch is what is wrong, not the disk, so the call is refused like any other patch value
// that cannot be read.
TEST_F(LocalSettingsCommands, a_patch_with_text_that_is_not_utf8_is_refused_as_an_argument) {
    write_settings(R"({"deviceId":"d1","nameOverrides":{"zoom.exe":"Zoom"}})");
    const std::string before = read_settings_file();
    json::Value overrides;
    // The byte FF never occurs in UTF-8, and the escape ends there because `o` is not a hex digit.
    // The arguments are built as a value, so the byte does not first have to pass through JSON
    // text.
    overrides.push_back("zoom.exe", json::Value("Zo\xFFom"));
    json::Value args;
    args.push_back("patch", json::Value(json::Object{{"nameOverrides", overrides}}));
    const std::size_t answered = probe_.answers().size();
    ASSERT_TRUE(invoke_payload("update_local_settings", InvokePayload(args)));
    auto answers = probe_.wait(answered + 1);
    ASSERT_EQ(answers.size(), answered + 1);
    EXPECT_FALSE(answers.back().ok);
    EXPECT_EQ(answers.back().value,
              json::Value("invalid args `patch` for command `update_local_settings`: "
                          "`nameOverrides` holds text that is not valid UTF-8"));

    // A patch made in code that skips the argument reader is refused by apply_patch.
    auto direct = update_local_settings(*ctx_, LocalSettingsPatch{.serverUrl = "https://\xC3"});
    // C3 opens a two-byte sequence that the text never completes. On this path the refusal is an
    // error with a code, not the plain string that the command gives.
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().code, "invalid_input");
    EXPECT_EQ(direct.error().message, "`serverUrl` holds text that is not valid UTF-8");

    EXPECT_EQ(read_settings_file(), before);
    EXPECT_TRUE(posted().empty());
}

TEST_F(LocalSettingsCommands, a_failed_save_answers_storage_and_keeps_the_old_file) {
    write_settings(R"({"deviceId":"d1","paused":false})");
    const std::string before = read_settings_file();
    // The atomic write's lock file cannot be opened.
    fs::create_directories(data_dir() / "settings.json.lock" / "x");

    // Both commands save through the same lock file, whose name is now taken by a folder. The
    // second one ignores the `patch` it is given.
    for (const char* command : {"update_local_settings", "clear_recent_apps"}) {
        Answer answer = call(command, R"({"patch":{"paused":true}})");
        EXPECT_FALSE(answer.ok) << command;
        ASSERT_TRUE(answer.value.is_object()) << answer.text();
        EXPECT_EQ(*answer.value.find("code"), json::Value("storage"));
        EXPECT_THAT(answer.value.find("message")->as_string(),
                    StartsWith("Couldn't save to disk: "));
        // The system's reason differs between platforms, so the test asks only that some text
        // follows the prefix.
        EXPECT_GT(answer.value.find("message")->as_string().size(),
                  std::string_view("Couldn't save to disk: ").size());
    }
    EXPECT_EQ(read_settings_file(), before);
    EXPECT_TRUE(posted().empty());
    // The refused `paused` must not live on in memory: the next read gives the value from the
    // file.
    EXPECT_EQ(*call("get_local_settings").value.find("paused"), json::Value(false));
}

TEST_F(LocalSettingsCommands, an_unresolvable_folder_answers_storage_even_for_reading) {
    host_->set_app_data_dir(std::unexpected(std::string("no home folder")));
    for (const char* command : {"get_local_settings", "update_local_settings",
                                "clear_recent_apps"}) {
        Answer answer = call(command, R"({"patch":{}})");
        EXPECT_FALSE(answer.ok) << command;
        // Reading fails with the same words as saving, because the `storage` code has one fixed
        // prefix, followed by the host's own reason.
        EXPECT_EQ(answer.text(),
                  R"({"code":"storage","message":"Couldn't save to disk: no home folder"})");
    }
    EXPECT_TRUE(posted().empty());
}

TEST_F(LocalSettingsCommands, after_the_core_ended_updates_still_save_and_succeed) {
    // With the core gone nobody takes the posted settings, and that must not turn a finished save
    // into a failure.
    end_core();
    Answer answer = call("update_local_settings", R"({"patch":{"paused":true}})");
    ASSERT_TRUE(answer.ok);
    EXPECT_TRUE(load_settings(data_dir()).paused);
}

TEST_F(LocalSettingsCommands, clear_recent_apps_empties_only_that_list) {
    write_settings(R"({"deviceId":"d1","paused":true,"recentApps":["Zoom","Slack"]})");
    Answer answer = call("clear_recent_apps");
    ASSERT_TRUE(answer.ok);
    // Unlike an update, which answers with the new settings, this command answers null, so the
    // result is checked in the file.
    EXPECT_TRUE(answer.value.is_null());
    auto saved = load_settings(data_dir());
    EXPECT_TRUE(saved.recentApps.empty());
    EXPECT_TRUE(saved.paused);
    EXPECT_EQ(saved.deviceId, "d1");
    auto commands = posted();
    ASSERT_THAT(kinds(commands), ElementsAre("Settings"));
    EXPECT_EQ(settings_of(commands[0]), saved);

    // Already empty: saved and posted all the same.
    ASSERT_TRUE(call("clear_recent_apps").ok);
    // The first reading took the earlier command away, so this single entry comes from the second
    // call.
    EXPECT_THAT(kinds(posted()), ElementsAre("Settings"));
}

class AutostartCommands : public CommandTest {};

TEST_F(AutostartCommands, each_call_asks_the_facility) {
    Answer off = call("get_autostart");
    ASSERT_TRUE(off.ok);
    EXPECT_EQ(off.value, json::Value(false));

    ASSERT_TRUE(call("set_autostart", R"({"on":true})").ok);
    // Switching on what is already on still reaches the facility; the call list below therefore
    // holds `enable` twice in a row.
    Answer again = call("set_autostart", R"({"on":true})");
    ASSERT_TRUE(again.ok);
    EXPECT_TRUE(again.value.is_null());
    EXPECT_EQ(call("get_autostart").value, json::Value(true));
    ASSERT_TRUE(call("set_autostart", R"({"on":false})").ok);
    EXPECT_FALSE(autostart_->enabled());
    EXPECT_THAT(autostart_->calls(),
                ElementsAre("is_enabled", "enable", "enable", "is_enabled", "disable"));
    EXPECT_TRUE(posted().empty());
}

TEST_F(AutostartCommands, facility_failures_answer_autostart_with_its_text) {
    // The failure stays in force for all three calls below. The quotation marks in it show that
    // the text is escaped when it is placed in the JSON answer.
    autostart_->fail_with("Couldn't write the entry: \"disk\" full");
    for (const char* args : {R"({"on":true})", R"({"on":false})"}) {
        Answer answer = call("set_autostart", args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text(),
                  R"({"code":"autostart","message":"Couldn't write the entry: \"disk\" full"})");
    }
    EXPECT_EQ(call("get_autostart").text(),
              R"({"code":"autostart","message":"Couldn't write the entry: \"disk\" full"})");
}

TEST_F(AutostartCommands, a_program_path_with_a_percent_sign_answers_autostart) {
    testing::TempDir config;
    // Puts the real desktop-entry facility, working in a temporary folder, in place of the
    // recording one. In the Exec line of such an entry `%` starts a field code, so this path is
    // refused.
    ctx_->autostart = std::make_shared<XdgAutostart>(config.path() / "autostart",
                                                     "app.hearthwick.desktop", "Hearthwick",
                                                     "/opt/50%off/hearthwick");
    Answer answer = call("set_autostart", R"({"on":true})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text(), R"({"code":"autostart","message":"Can't start at login from a )"
                             R"(program path that holds '%': \"/opt/50%off/hearthwick\""})");
    // The refusal must leave no entry behind that would count as enabled.
    EXPECT_EQ(call("get_autostart").value, json::Value(false));
}

TEST_F(AutostartCommands, set_autostart_without_on_is_refused_before_the_facility) {
    // `on` has to be a JSON boolean: neither the text "true" nor the number 1 is converted.
    for (const char* args : {"{}", R"({"on":"true"})", R"({"on":1})"}) {
        Answer answer = call("set_autostart", args);
        EXPECT_FALSE(answer.ok);
        ASSERT_TRUE(answer.value.is_string());
        EXPECT_THAT(answer.value.as_string(),
                    StartsWith("invalid args `on` for command `set_autostart`: "));
    }
    EXPECT_EQ(call("set_autostart", "{}").value,
              json::Value("invalid args `on` for command `set_autostart`: command set_autostart "
                          "missing required key on"));
    // The argument is read before the facility is asked, so a refused call leaves no trace in the
    // list.
    EXPECT_TRUE(autostart_->calls().empty());
}

TEST_F(Dispatch, close_dashboard_destroys_the_window_and_answers_null) {
    Answer answer = call("close_dashboard");
    ASSERT_TRUE(answer.ok);
    EXPECT_TRUE(answer.value.is_null());
    // The answer is null whatever happened to the window, so the host's counter is what proves
    // that it was closed, and closed once.
    EXPECT_EQ(host_->recording().dashboard_closes, 1u);
    EXPECT_TRUE(posted().empty());
}

}  // namespace
}  // namespace hw
