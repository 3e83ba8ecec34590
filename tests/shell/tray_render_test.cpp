/*
 * Checks how a tray model reaches the tray, using a fake that records each call and counts live
 * handles. A render first brings the menu up to date, then the picture, then title and tooltip,
 * and stops at the first failure. The menu is updated in place while its list of ids stays the
 * same and is rebuilt otherwise, and a TrayRecord remembers what was last set so that unchanged
 * values cause no call. Further tests cover setup, failures at different steps, and renders from a
 * worker thread, whose calls must run on the main thread.
 */
#include "shell/tray.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/fake_detector.hpp"
#include "shell/startup.hpp"
#include "store/memory_credential_store.hpp"
#include "tray_fixture.hpp"

namespace hw::shell {
namespace {

using testing::kNow;
using testing::online_view;

// Adds to the shared fixture a way to render a view or a model in one call and to read back the
// recorded calls. Both render overloads go through made_tray(), so a test need not make the tray
// itself first.
class TrayRender : public testing::TrayFixture {
protected:
    // The people of online_view, each with an application for some minutes, seen at `now`.
    static StateView with_apps(std::size_t online, std::uint64_t now) {
        StateView v = online_view(online);
        v.serverNowMs = now;
        for (auto& p : v.people) {
            p.presence.app = "Notes";
            // The start lies one minute before kNow, so a view seen at kNow shows 1m and one seen
            // at kNow + 60'000 shows 2m, with the same people and the same ids.
            p.presence.appSince = static_cast<std::int64_t>(kNow - 60'000);
        }
        return v;
    }

    std::expected<void, std::string> render(const StateView& v) { return render(build_tray_model(v)); }
    std::expected<void, std::string> render(const TrayModel& m) { return render_tray(made_tray(), m); }

    // Details of the calls of one kind, in the order they were made. An empty result means there
    // was no such call, while a single empty string means one call that had no detail to report.
    std::vector<std::string> details(std::string_view op) const {
        std::vector<std::string> out;
        for (const auto& call : tray.calls())
            if (call.op == op) out.push_back(call.detail);
        return out;
    }

    // Entries on screen plus the menu itself.
    std::size_t shown_handles() const { return tray.shown_menu().size() + 1; }
};

TEST_F(TrayRender, creates_the_icon_main_with_picture_zero_and_an_empty_menu) {
    TrayState& state = made_tray();
    ASSERT_TRUE(tray.icon_created());
    const TrayIconOptions options = tray.icon_options();
    EXPECT_EQ(options.id, "main");
    EXPECT_EQ(options.png, TRAY_ICONS[0]);
    EXPECT_TRUE(options.menu_on_left_click);
    EXPECT_TRUE(tray.shown_menu().empty());
    EXPECT_EQ(tray.count("set_title") + tray.count("set_tooltip") + tray.count("set_icon"), 0u);
    EXPECT_TRUE(state.record.menu_ids.empty());
    // The title has two levels of absence: the outer optional is empty until a title was first
    // set, and the inner one is empty when the title set was "none". Here nothing has been set
    // yet.
    EXPECT_FALSE(state.record.last_title.has_value());
    EXPECT_FALSE(state.record.last_tooltip.has_value());
    // 255 is no picture's index, so the first render finds a difference and sets the picture even
    // when it wants picture 0.
    EXPECT_EQ(state.record.last_icon, 255);
}

TEST_F(TrayRender, the_three_pictures_are_pngs_and_there_is_no_fourth) {
    // These eight bytes are the signature that starts a PNG file.
    for (std::size_t i = 0; i < TrayIcons::size; ++i) EXPECT_TRUE(TRAY_ICONS[i].starts_with("\x89PNG\r\n\x1a\n")) << i;
    EXPECT_NE(TRAY_ICONS[0], TRAY_ICONS[1]);
    EXPECT_NE(TRAY_ICONS[1], TRAY_ICONS[2]);
    // An index past the end gives an empty picture instead of an error.
    EXPECT_TRUE(TRAY_ICONS[3].empty());
}

TEST_F(TrayRender, a_failing_icon_leaves_setup_without_a_tray_and_the_engine_unstarted) {
    tray.fail("create_icon", "no picture");
    MemoryCredentialStore vault;
    bool started = false;
    // The vault lives on the test's stack, so its shared_ptr has a deleter that does nothing. The
    // services capture locals by reference, which holds because setup is called within the same
    // scope.
    SetupServices services{
        .make_detector = [] { return std::make_shared<FakeDetector>(); },
        .vault = std::shared_ptr<CredentialStore>(&vault, [](CredentialStore*) {}),
        .set_session_end_hook = [](std::function<void()>) {},
        .start_core = [&](auto&&...) {
            started = true;
            return CoreHandle{};
        },
        .core_options = {},
    };
    desktop->set_app_data_dir(std::filesystem::temp_directory_path() / "hw-tray-setup-unused");
    auto done = setup(app, services);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), "no picture");
    EXPECT_FALSE(started);
    EXPECT_FALSE(app->has_tray());
    EXPECT_EQ(tray.live_handles(), 0u) << "the empty menu is released";
}

TEST_F(TrayRender, setup_manages_the_tray_before_the_engine_starts) {
    MemoryCredentialStore vault;
    // Three outcomes can be told apart: empty if start_core never ran, otherwise whether the host
    // had a tray at that moment. A plain bool would hide the first.
    std::optional<bool> tray_when_started;
    SetupServices services{
        .make_detector = [] { return std::make_shared<FakeDetector>(); },
        .vault = std::shared_ptr<CredentialStore>(&vault, [](CredentialStore*) {}),
        .set_session_end_hook = [](std::function<void()>) {},
        .start_core = [&](std::shared_ptr<Host> host, auto&&...) {
            // Read inside start_core, because has_tray() after setup returned would not show which
            // of the two came first.
            tray_when_started = host->has_tray();
            auto [sender, receiver] = make_channel<CoreCommand>();
            return CoreHandle{std::move(sender), std::make_shared<SharedView>(StateView{})};
        },
        .core_options = {},
    };
    desktop->set_app_data_dir(std::filesystem::temp_directory_path() / "hw-tray-setup-unused");
    ASSERT_TRUE(setup(app, services).has_value());
    EXPECT_EQ(tray_when_started, std::optional<bool>(true));
    EXPECT_TRUE(tray.icon_created());
}

TEST_F(TrayRender, the_first_render_sets_menu_picture_title_and_tooltip) {
    made_tray();
    tray.clear_calls();
    // The tray was made and the calls cleared beforehand, so the counts below belong to this
    // render alone.
    ASSERT_TRUE(render(online_view(0)).has_value());
    EXPECT_EQ(tray.count("set_menu"), 1u);
    EXPECT_EQ(tray.count("set_icon"), 1u) << "picture 0 is set although the icon was made with it";
    EXPECT_EQ(details("set_title"), std::vector<std::string>{"none"}) << "an absent title is set too";
    EXPECT_EQ(details("set_tooltip"), std::vector<std::string>{"Hearthwick \u2014 0 friends online"});
    EXPECT_EQ(tray.icon_png(), TRAY_ICONS[0]);
    EXPECT_EQ(tray.shown_menu().front(), "plain header 'You \u2014 Online' disabled");
    EXPECT_EQ(tray.live_handles(), shown_handles()) << "the first, empty menu is released";
}

TEST_F(TrayRender, changed_durations_are_set_in_place_without_a_new_menu) {
    ASSERT_TRUE(render(with_apps(3, kNow)).has_value());
    const auto ids_before = app->tray()->record.menu_ids;
    tray.clear_calls();

    ASSERT_TRUE(render(with_apps(3, kNow + 60'000)).has_value());
    // No entry may be made, added or released while the ids stay the same. The picture, title and
    // tooltip do not depend on the applications' durations, so they cause no call either.
    for (const char* op : {"new_menu", "set_menu", "new_item", "new_check", "new_submenu", "new_separator", "append",
                           "release", "set_icon", "set_title", "set_tooltip"})
        EXPECT_EQ(tray.count(op), 0u) << op;
    // Every text and mark is set, changed or not: header, section, three people,
    // the two toggles, Open and Quit.
    EXPECT_EQ(tray.count("set_text"), 9u);
    // Share comes first and is on, invisible second and off.
    EXPECT_EQ(details("set_checked"), (std::vector<std::string>{"true", "false"}));
    EXPECT_EQ(tray.shown_menu()[3],
              "plain person:p01 '\u200E\u25CF \u2068p01\u2069 \u2014 \u2068Notes\u2069 \u00B7 2m'");
    EXPECT_EQ(app->tray()->record.menu_ids, ids_before);
}

TEST_F(TrayRender, check_marks_and_submenu_labels_change_in_place) {
    // Sixteen friends bring in a More submenu, so the update has to reach an entry inside a
    // submenu, p16, and the submenu's own label.
    StateView v = online_view(16);
    ASSERT_TRUE(render(v).has_value());
    tray.clear_calls();
    v.own.paused = true;
    ASSERT_TRUE(render(v).has_value());
    EXPECT_EQ(tray.count("set_menu"), 0u);
    const auto shown = tray.shown_menu();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "check toggle:share 'Share what I'm using' off"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "submenu more:0 'More (1)'"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "  plain person:p16 '\u200E\u25CF \u2068p16\u2069 \u2014 Online'"),
              shown.end());
    EXPECT_EQ(tray.count("set_icon"), 1u) << "paused shows picture 2";
    EXPECT_EQ(tray.icon_png(), TRAY_ICONS[2]);
}

struct RebuildCase {
    const char* name;
    StateView next;
};

TEST_F(TrayRender, a_new_id_list_builds_a_new_menu_and_releases_the_old) {
    StateView reordered = online_view(3);
    // Only the names are swapped, while the people keep their places in the view. The id list
    // changes because the menu orders friends by name: p03, now named p01, comes first.
    std::swap(reordered.people[0].presence.displayName, reordered.people[2].presence.displayName);
    StateView signed_out = online_view(3);
    signed_out.signedIn = false;
    const std::vector<RebuildCase> cases = {
        {"one more person online", online_view(4)},
        {"a person goes offline", online_view(2, 1)},
        {"the order of people changes", reordered},
        {"sign-out", signed_out},
    };
    for (const auto& c : cases) {
        tray.clear_calls();
        // Each case starts from the same menu of three friends, whatever the case before it left
        // on screen.
        ASSERT_TRUE(render(online_view(3)).has_value()) << c.name;
        tray.clear_calls();
        ASSERT_TRUE(render(c.next).has_value()) << c.name;
        EXPECT_EQ(tray.count("set_menu"), 1u) << c.name;
        // A new menu gets its texts as its entries are made, so no text is set afterwards.
        EXPECT_EQ(tray.count("set_text"), 0u) << c.name;
        EXPECT_EQ(app->tray()->record.menu_ids, collect_menu_ids(tray_menu_spec(build_tray_model(c.next)))) << c.name;
        EXPECT_EQ(tray.live_handles(), shown_handles()) << c.name << ": the old menu and entries are released";
    }
}

TEST_F(TrayRender, icon_title_and_tooltip_are_set_only_when_they_change) {
    const TrayModel base = build_tray_model(online_view(0));
    // Returns an edited copy and leaves base as it is, so an edit does not carry over to the next
    // step.
    auto changed = [&](auto edit) {
        TrayModel m = base;
        edit(m);
        return m;
    };
    struct Step {
        const char* name;
        TrayModel model;
        std::vector<std::string> icon, title, tooltip;  // the calls this render makes
    };
    const std::string two = "Hearthwick \u2014 2 friends online";
    // The steps run in order on one tray, and each is compared with what the step before it left.
    // That is why the tooltip is repeated in each later step: left out, it would fall back to the
    // base text and cause a call. In the icon column {""} means one call and {} means none.
    const std::vector<Step> steps = {
        {"first render: all three", base, {""}, {"none"}, {"Hearthwick \u2014 0 friends online"}},
        {"the same model again: none", base, {}, {}, {}},
        {"a title and a tooltip", changed([&](TrayModel& m) { m.title = "2"; m.tooltip = two; }), {}, {"2"}, {two}},
        {"another count", changed([&](TrayModel& m) { m.title = "3"; m.tooltip = two; }), {}, {"3"}, {}},
        {"the count goes: the title is cleared", changed([&](TrayModel& m) { m.tooltip = two; }), {}, {"none"}, {}},
        {"absent to absent: no call", changed([&](TrayModel& m) { m.tooltip = two; }), {}, {}, {}},
        {"invisible picture", changed([&](TrayModel& m) { m.tooltip = two; m.icon_index = 1; }), {""}, {}, {}},
        {"the same picture: no call", changed([&](TrayModel& m) { m.tooltip = two; m.icon_index = 1; }), {}, {}, {}},
    };
    made_tray();
    for (const auto& step : steps) {
        tray.clear_calls();
        ASSERT_TRUE(render(step.model).has_value()) << step.name;
        EXPECT_EQ(details("set_icon"), step.icon) << step.name;
        EXPECT_EQ(details("set_title"), step.title) << step.name;
        EXPECT_EQ(details("set_tooltip"), step.tooltip) << step.name;
    }
    EXPECT_EQ(tray.icon_png(), TRAY_ICONS[1]);
    // The count went away in the fifth step, and the later steps have no title either.
    EXPECT_EQ(tray.title(), std::nullopt);
}

TEST_F(TrayRender, a_failing_picture_keeps_last_icon_and_skips_title_and_tooltip) {
    ASSERT_TRUE(render(online_view(0)).has_value());
    TrayModel next = build_tray_model(online_view(2));
    next.icon_index = 2;
    tray.fail("set_icon", "bad picture");
    tray.clear_calls();

    auto failed = render(next);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "bad picture");
    const TrayRecord& record = app->tray()->record;
    // The record changes only after a call succeeded. It still says 0 here, so the next render
    // sees a difference from 2 and tries the picture again.
    EXPECT_EQ(record.last_icon, 0);
    EXPECT_EQ(tray.count("set_title") + tray.count("set_tooltip"), 0u);
    // The outer optional is filled and the inner one empty: the first render did set a title, and
    // it was "none".
    EXPECT_EQ(record.last_title, std::optional<std::optional<std::string>>(std::in_place, std::nullopt));
    EXPECT_EQ(record.last_tooltip, "Hearthwick \u2014 0 friends online");
    EXPECT_EQ(record.menu_ids, collect_menu_ids(tray_menu_spec(next))) << "the menu step had succeeded";

    tray.clear_calls();
    ASSERT_TRUE(render(next).has_value());
    // The failed render had already put the new menu on screen, so the retry finds the same ids
    // and goes on to the picture, title and tooltip.
    EXPECT_EQ(tray.count("set_menu"), 0u);
    EXPECT_EQ(tray.count("set_icon"), 1u);
    EXPECT_EQ(details("set_title"), std::vector<std::string>{"2"});
    EXPECT_EQ(details("set_tooltip"), std::vector<std::string>{"Hearthwick \u2014 2 friends online"});
    EXPECT_EQ(app->tray()->record.last_icon, 2);
}

// A new menu is built completely before it replaces the old one, so a failure at any of these
// steps leaves the old menu, its recorded ids and the handle count untouched.
TEST_F(TrayRender, a_failing_rebuild_keeps_the_menu_on_screen_and_stops_the_render) {
    struct Failure {
        const char* op;
        int skip;
    };
    // skip is the number of calls that still succeed before one fails. With new_item and 4 the
    // fifth item is refused, when part of the new menu exists already and has to be released
    // again.
    for (const Failure f : {Failure{"new_item", 4}, Failure{"new_submenu", 0}, Failure{"new_separator", 1},
                            Failure{"new_menu", 0}, Failure{"append", 7}, Failure{"set_menu", 0}}) {
        // Goes back to two friends, because the retry at the end of the previous pass left the
        // larger menu on screen.
        ASSERT_TRUE(render(online_view(2)).has_value()) << f.op;
        const auto shown = tray.shown_menu();
        const auto ids = app->tray()->record.menu_ids;
        const std::size_t handles = tray.live_handles();
        tray.fail(f.op, "refused", f.skip);
        tray.clear_calls();

        auto failed = render(online_view(16, 1));
        ASSERT_FALSE(failed.has_value()) << f.op;
        EXPECT_EQ(failed.error(), "refused") << f.op;
        EXPECT_EQ(tray.shown_menu(), shown) << f.op;
        EXPECT_EQ(app->tray()->record.menu_ids, ids) << f.op;
        EXPECT_EQ(tray.live_handles(), handles) << f.op << ": what the build made is released";
        EXPECT_EQ(tray.count("set_title") + tray.count("set_tooltip") + tray.count("set_icon"), 0u) << f.op;

        // The next publication tries again.
        ASSERT_TRUE(render(online_view(16, 1)).has_value()) << f.op;
        // Header, separator and section title make 3, fifteen friends 15, the two submenus with
        // one friend each 4, and the two separators, two toggles, Open and Quit 6: 28 in all.
        EXPECT_EQ(tray.shown_menu().size(), 28u) << f.op;
    }
}

TEST_F(TrayRender, a_failing_in_place_update_stops_at_the_first_error) {
    ASSERT_TRUE(render(online_view(3)).has_value());
    // Two texts are set and the third call fails. The count of 3 below includes the failed call.
    tray.fail("set_text", "gone", 2);
    tray.clear_calls();
    TrayModel next = build_tray_model(online_view(3));
    // A changed tooltip would cause a call if the render went on, so a count of zero proves that
    // it stopped.
    next.tooltip = "changed";
    auto failed = render(next);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(tray.count("set_text"), 3u);
    EXPECT_EQ(tray.count("set_tooltip"), 0u);
}

TEST_F(TrayRender, a_worker_waits_while_the_calls_run_on_the_main_thread) {
    made_tray();
    tray.clear_calls();
    std::atomic<bool> done = false;
    std::expected<void, std::string> result;
    std::thread worker([&] {
        result = app->render_tray(build_tray_model(online_view(2)));
        done = true;
    });
    // The main thread has to run the queued job itself, since the worker waits for it. The wait is
    // limited to 50 ms so that done is looked at again when no further job arrives.
    while (!done) {
        desktop->wait_for_job(std::chrono::milliseconds(50));
        desktop->run_pending();
    }
    worker.join();
    // The worker writes result before it sets done and is joined by now, so reading it here is no
    // data race.
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(tray.threads(), std::set<std::thread::id>{std::this_thread::get_id()});
    // Header, separator, section title, two friends, separator, two toggles, separator, Open and
    // Quit.
    EXPECT_EQ(tray.shown_menu().size(), 11u);
}

// A render on the main thread while a worker's render waits for that thread:
// the worker holds no lock while it waits, so neither blocks the other.
TEST_F(TrayRender, a_render_on_the_main_thread_goes_ahead_while_a_worker_waits) {
    made_tray();
    std::atomic<bool> finished = false;
    // A deadlock cannot be waited out: end the whole test program instead.
    std::thread watchdog([&] {
        // 600 waits of 50 ms give the test about 30 seconds, and a finished test ends the watchdog
        // within one wait.
        for (int i = 0; i < 600 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!finished) {
            std::fprintf(stderr, "render_tray on the main thread never returned\n");
            // Ends the process without destructors or exit handlers, which could block on the
            // threads that are stuck.
            std::_Exit(1);
        }
    });
    std::expected<void, std::string> from_worker;
    std::thread worker([&] { from_worker = app->render_tray(build_tray_model(online_view(2))); });
    // The worker's render is queued for the main thread before this one starts.
    while (!desktop->wait_for_job(std::chrono::milliseconds(50))) {
    }
    // On the main thread the render runs at once and does not queue behind the worker's job, which
    // is still pending.
    const auto on_main = app->render_tray(build_tray_model(online_view(3)));
    finished = true;
    watchdog.join();
    ASSERT_TRUE(on_main.has_value()) << on_main.error();
    EXPECT_EQ(app->tray()->record.menu_ids, collect_menu_ids(tray_menu_spec(build_tray_model(online_view(3)))));
    desktop->run_pending();
    worker.join();
    ASSERT_TRUE(from_worker.has_value()) << from_worker.error();
    // The job that runs last decides what is shown. The worker's model of two friends was queued
    // first but is rendered second, so it replaces the three.
    EXPECT_EQ(app->tray()->record.menu_ids, collect_menu_ids(tray_menu_spec(build_tray_model(online_view(2)))));
    EXPECT_EQ(tray.threads(), std::set<std::thread::id>{std::this_thread::get_id()});
}

// A framework that stops waiting at once but keeps the job queued, as a loop
// that ends while a worker waits may do.
class GivingUpDesktop : public FakeDesktop {
public:
    using FakeDesktop::FakeDesktop;
    // The caller gets an error while the job is still in the queue, so a job that refers to the
    // caller's stack would later read dead memory.
    std::expected<void, std::string> run_on_main_and_wait(std::function<void()> job) override {
        (void)post_to_main(std::move(job));
        return std::unexpected(std::string("stopped waiting"));
    }
};

TEST(TrayRenderJob, a_job_left_queued_renders_from_its_own_copies_after_its_caller_is_gone) {
    FakeTray tray;
    auto desktop = std::make_shared<GivingUpDesktop>(&tray);
    auto app = std::make_shared<Application>(desktop);
    auto created = create_tray(app);
    ASSERT_TRUE(created.has_value()) << created.error();
    // Hands the created tray over to the application. Until then render_tray has no tray to draw
    // on.
    app->manage_tray(std::move(*created));
    const TrayModel model = build_tray_model(online_view(3, 2));
    std::expected<void, std::string> result;
    // The worker's stack, and the model it rendered, are gone before the job runs.
    std::thread worker([&] {
        TrayModel copy = model;
        result = app->render_tray(copy);
    });
    worker.join();
    // The caller is told of a failure although the job will still run, so an error from
    // render_tray does not prove that the tray stays unchanged.
    EXPECT_FALSE(result.has_value());
    // The one job left in the queue runs here, on the main thread, after the worker was joined.
    // The record must then match the model that the worker had copied.
    EXPECT_EQ(desktop->run_pending(), 1u);
    EXPECT_EQ(app->tray()->record.menu_ids, collect_menu_ids(tray_menu_spec(model)));
    EXPECT_EQ(tray.count("set_menu"), 1u);
    EXPECT_EQ(tray.count("set_tooltip"), 1u);
}

TEST_F(TrayRender, after_the_loop_ended_a_render_fails_and_changes_nothing) {
    made_tray();
    // Once the loop has ended nothing would run a queued job, so the worker must get an error back
    // instead of waiting for ever. The join below would hang otherwise.
    desktop->end_loop();
    tray.clear_calls();
    std::expected<void, std::string> result;
    std::thread worker([&] { result = app->render_tray(build_tray_model(online_view(2))); });
    worker.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(tray.calls().empty());
    EXPECT_TRUE(app->tray()->record.menu_ids.empty());
}

// The render reports an error and does not make a tray by itself, so no icon appears.
TEST_F(TrayRender, without_a_managed_tray_there_is_nothing_to_render) {
    EXPECT_FALSE(app->has_tray());
    EXPECT_FALSE(app->render_tray(build_tray_model(online_view(0))).has_value());
    EXPECT_FALSE(tray.icon_created());
}

}  // namespace
}  // namespace hw::shell
