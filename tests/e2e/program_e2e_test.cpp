/*
 * Drives the real program from outside and judges it by its page, its exit codes, its log and what
 * the test server received. Most tests take the same path: launch() starts the program,
 * next_page() accepts its dashboard's probe connection, and wait_for() holds until the page is
 * ready for the scripts that eval() then runs. googletest builds a new fixture object for each
 * test, so server, folders and processes are private to it, while the display is shared by the
 * whole run. ASSERT guards values that later lines dereference; EXPECT lets the remaining checks
 * go on.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "model/json_write.hpp"
#include "program_fixture.hpp"

// Last: its macros would clash with the headers above.
#include <X11/extensions/scrnsaver.h>

namespace hw::e2e {
namespace {

// Records the names of the events the host delivers to the page's bridge.
constexpr const char* kRecordEvents = R"(
  const sink = window.__hw;
  const deliver = sink.emit;
  window.__seen = [];
  sink.emit = (name, id, payload) => { window.__seen.push([name, payload]); deliver.call(sink, name, id, payload); };
  return true;)";

// Both arguments are pasted in unescaped, so they must hold no quotes or backslashes. The leading
// "return" makes the host's reply object the result of eval().
std::string sign_up_script(const std::string& server, const std::string& username) {
    return "return " + host_request(R"({"op":"invoke","cmd":"sign_up","args":{"server":")" + server +
                                    R"(","username":")" + username +
                                    R"(","password":"correct horse battery"}})") + ";";
}

class ProgramTest : public ::testing::Test, public ProgramFixture {};

// However long the run has gone on, a test's program starts with a user who has just used
// the display (the idle rule would otherwise see them idle after ten minutes of tests).
TEST(ProgramFixtureTest, each_test_starts_with_the_display_just_used) {
    Display* display = open_display();
    ASSERT_NE(display, nullptr) << "no X display";
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    // Each call overwrites the same info block, so the lambda gives a fresh reading of the
    // milliseconds since the last input.
    auto idle_ms = [&] {
        XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
        return info->idle;
    };
    std::this_thread::sleep_for(1200ms);  // as if earlier tests had run this long
    // Shows that the display really was idle first: after 1200 ms of sleep the reading must be at
    // least 1000. Without this, the check below could pass with no reset at all.
    ASSERT_GE(idle_ms(), 1000u) << "something else uses the display";
    {
        // Constructing the fixture is enough to reset the idle time; nothing is launched. Were the
        // reset missing, the reading would still be 1200 or more.
        ProgramFixture fixture;
        EXPECT_LT(idle_ms(), 1000u);
    }
    XFree(info);
    XCloseDisplay(display);
}

// The fixture writes settings but no session file, which is what makes this start a signed-out
// one.
TEST_F(ProgramTest, starts_signed_out_with_the_dashboard_at_welcome) {
    const pid_t program = launch();
    auto page = next_page();
    ASSERT_TRUE(page) << "no dashboard opened";
    EXPECT_TRUE(page->wait_for("location.hash === '#/welcome'"));
    EXPECT_TRUE(page->wait_for("document.querySelector('h1')?.textContent === 'Hearthwick'"));
    auto title = page->eval("return document.title;");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->as_string(), "Hearthwick");
    auto size = page->eval("return [innerWidth, innerHeight];");
    ASSERT_TRUE(size) << size.error();
    // Comparing the compact text checks both numbers and their order at once.
    EXPECT_EQ(json::write_compact(*size), "[420,640]");
    screenshot("program-welcome");
    EXPECT_TRUE(running(program));
}

TEST_F(ProgramTest, the_bridge_answers_commands_and_delivers_state_after_a_sign_up) {
    launch();
    auto page = next_page();
    ASSERT_TRUE(page);
    // kRecordEvents wraps a method of this object, so running it before the object exists would
    // throw.
    ASSERT_TRUE(page->wait_for("window.__hw !== undefined"));

    auto state = page->eval("return " + host_request(R"({"op":"invoke","cmd":"get_state","args":{}})") + ";");
    ASSERT_TRUE(state) << state.error();
    // Both the lookup and the flag are checked here because the next line dereferences "value".
    ASSERT_TRUE(state->find("ok") && state->find("ok")->as_bool()) << json::write_compact(*state);
    const json::Value& view = *state->find("value");
    EXPECT_FALSE(view.find("signedIn")->as_bool());
    EXPECT_EQ(view.find("server")->as_string(), server().url());

    // A refused command is still a successful eval(): the script ran, and the refusal sits in the
    // reply's "ok" and "error" fields. That is why the outer result is asserted true and the inner
    // one expected false.
    auto unknown = page->eval("return " + host_request(R"({"op":"invoke","cmd":"format_disk","args":{}})") + ";");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->find("ok")->as_bool());
    EXPECT_EQ(unknown->find("error")->as_string(), "Command format_disk not found");
    // Here the command exists but its args are an array instead of an object.
    auto malformed = page->eval("return " + host_request(R"({"op":"invoke","cmd":"get_state","args":[]})") + ";");
    ASSERT_TRUE(malformed);
    EXPECT_FALSE(malformed->find("ok")->as_bool());

    // Must be in place before the sign-up, or the event it causes would go unrecorded. The wrapper
    // still calls the original emit, so the page goes on receiving its events.
    ASSERT_TRUE(page->eval(kRecordEvents));
    ASSERT_TRUE(page->eval("location.hash = '#/people'; return true;"));
    auto signed_up = page->eval(sign_up_script(server().url(), "alice"), 60s);
    ASSERT_TRUE(signed_up) << signed_up.error();
    ASSERT_TRUE(signed_up->find("ok")->as_bool()) << json::write_compact(*signed_up);
    EXPECT_TRUE(signed_up->find("value")->find("recoveryCode")->is_string());

    // Searches the whole record, so an event that arrived before this poll began counts too.
    EXPECT_TRUE(page->wait_for("window.__seen.some(([name, view]) => name === 'state-changed' && view.signedIn)"));
    // The page itself took the state: the People tab of the signed-in frame.
    EXPECT_TRUE(page->wait_for("document.querySelector('.tab.active')?.textContent === 'People'"));
    screenshot("program-people");

    // A name the server hands back reaches the page as data, whatever it holds.
    const std::string name = "\"\u2028</script>'\";window.__pwned=1//";
    std::string literal;  // a JSON string, which is a JavaScript string literal too
    // Quotes and escapes the name, which itself holds quotes, a line separator, a closing script
    // tag and an assignment. The same literal serves the request and the comparison below, so the
    // name must come back unchanged to match.
    json::append_string(literal, name);
    auto renamed = page->eval(
        "return " + host_request(R"({"op":"invoke","cmd":"set_display_name","args":{"name":)" + literal + "}}") + ";");
    ASSERT_TRUE(renamed) << renamed.error();
    ASSERT_TRUE(renamed->find("ok")->as_bool()) << json::write_compact(*renamed);
    EXPECT_TRUE(page->wait_for("window.__seen.some(([name, view]) => name === 'state-changed' && "
                               "view.me?.displayName === " + literal + ")"));
    // Had any part of the name run as script, this would be "number", since the name assigns 1.
    auto pwned = page->eval("return typeof window.__pwned;");
    ASSERT_TRUE(pwned);
    EXPECT_EQ(pwned->as_string(), "undefined");
}

TEST_F(ProgramTest, a_second_launch_hands_over_and_the_dashboard_goes_to_people) {
    const pid_t first = launch();
    auto page = next_page();
    ASSERT_TRUE(page);
    // The page must be at welcome first, so that the later move to people can only follow the
    // second launch.
    ASSERT_TRUE(page->wait_for("location.hash === '#/welcome'"));

    const auto started = std::chrono::steady_clock::now();
    const pid_t second = launch();
    auto code = wait_exit(second, 30s);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(code) << "the second launch did not end";
    EXPECT_EQ(*code, 0);
    std::printf("second launch ended after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

    // Asks the page opened by the first launch, so the second one must have moved that page and
    // not merely opened another.
    EXPECT_TRUE(page->wait_for("location.hash === '#/people'"));
    EXPECT_TRUE(running(first));
}

TEST_F(ProgramTest, sigterm_says_goodbye_to_the_server_and_exits_zero) {
    const pid_t program = launch();
    auto page = next_page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->wait_for("window.__hw !== undefined"));
    auto signed_up = page->eval(sign_up_script(server().url(), "bob"), 60s);
    ASSERT_TRUE(signed_up && signed_up->find("ok")->as_bool());
    // The goodbye is looked for in the server's WebSocket record, so the connection has to be up
    // before the program is told to stop.
    ASSERT_TRUE(server().ws_wait_connections(1, {}, 30s));

    const auto asked = std::chrono::steady_clock::now();
    ::kill(program, SIGTERM);
    // The 30 s limit only tells a hang from a slow exit; the time measured is judged separately
    // below.
    auto code = wait_exit(program, 30s);
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(code) << "still running after SIGTERM";
    EXPECT_EQ(*code, 0);
    std::printf("ended %lld ms after SIGTERM\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    // The goodbye (500 ms at most) and the final exit's wait (1 s at most) fit in 2 s; with
    // a server that answers, the program takes tens of milliseconds even under load, so
    // this bound leaves a wide margin and fails only on a real stall.
    EXPECT_LT(took, 2s);
    EXPECT_TRUE(server().ws_wait_for(R"(text bob {"t":"bye"})", 0, 30s));
}

TEST_F(ProgramTest, the_page_cannot_reach_or_navigate_to_another_origin) {
    launch();
    auto page = next_page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->wait_for("document.querySelector('h1') !== null"));
    // Drops what start-up asked of the server, so that a request seen later must come from the
    // attempts below.
    server().clear_requests();

    // Both outcomes become strings, so a refusal is an ordinary result and not an eval() error.
    auto fetched = page->eval("try { await fetch('" + server().url() +
                              "/v1/health'); return 'fetched'; } catch (e) { return 'refused'; }");
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(fetched->as_string(), "refused");
    // A blocked socket may throw from the constructor or fire an error event; either one settles
    // the promise as refused.
    auto websocket = page->eval(R"(
        return await new Promise((done) => {
          try {
            const ws = new WebSocket(')" + server().ws_url() + R"(');
            ws.onopen = () => done('open'); ws.onerror = () => done('refused');
          } catch (e) { done('refused'); }
        });)");
    ASSERT_TRUE(websocket) << websocket.error();
    EXPECT_EQ(websocket->as_string(), "refused");
    // The page's word is not enough: a browser can deny a script the response after the request
    // has already gone out. An empty list shows that nothing was sent.
    EXPECT_TRUE(server().requests().empty()) << "the page reached the server itself";

    ASSERT_TRUE(page->eval("location.href = '" + server().url() + "/v1/health'; return true;"));
    ASSERT_TRUE(page->eval("window.open('https://example.invalid/'); location.assign('https://example.invalid/'); return true;"));
    // eval() returns without waiting for a navigation, so one that was allowed needs time to take
    // effect before the address is read.
    std::this_thread::sleep_for(1s);
    auto where = page->eval("return location.href;");
    ASSERT_TRUE(where) << where.error();
    EXPECT_TRUE(where->as_string().starts_with("hearthwick://app/dashboard.html")) << where->as_string();
    EXPECT_TRUE(server().requests().empty());
}

TEST_F(ProgramTest, a_killed_dashboard_counts_as_closed_and_the_next_open_starts_a_new_one) {
    const pid_t program = launch();
    auto page = next_page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->wait_for("location.hash === '#/welcome'"));
    ::kill(page->pid(), SIGKILL);
    page.reset();

    // Gives the program time to notice the death and, if it wrongly tied its life to the
    // dashboard, to end.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(running(program)) << "closing the dashboard must leave the program in the tray";

    const pid_t second = launch();
    EXPECT_EQ(wait_exit(second, 30s), 0);
    // A new connection on the probe socket is the proof of a new dashboard process.
    auto reopened = next_page();
    ASSERT_TRUE(reopened) << "no new dashboard";
    EXPECT_TRUE(reopened->wait_for("location.hash === '#/people'"));
    EXPECT_TRUE(running(program));
}

TEST_F(ProgramTest, closing_the_dashboard_by_its_command_leaves_the_program_in_the_tray) {
    const pid_t program = launch();
    auto page = next_page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->wait_for("window.__hw !== undefined"));
    // The window goes right after the answer, so the script may not get to report.
    (void)page->eval(R"(window.webkit.messageHandlers.hw.postMessage({op: "invoke", cmd: "close_dashboard", args: {}});
                        return true;)");
    // The dashboard program ends (its parent, the tray program, reaps it).
    const pid_t dashboard = page->pid();
    page.reset();
    bool gone = false;
    for (int i = 0; i < 600 && !gone; ++i) {
        // Signal 0 delivers nothing and only tests that the process exists. A zombie still exists,
        // so this turns true only after the parent has reaped it. 600 rounds of 50 ms allow about
        // 30 s.
        gone = ::kill(dashboard, 0) != 0;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(gone);

    std::this_thread::sleep_for(3s);  // past the 2 s in which a close explains an exit request
    EXPECT_TRUE(running(program));
    EXPECT_EQ(wait_exit(launch(), 30s), 0);
    EXPECT_TRUE(next_page()) << "the next open starts a new dashboard";
}

TEST_F(ProgramTest, fatal_start_up_failures_end_with_101_and_say_why) {
    struct Case {
        const char* name;
        std::vector<std::string> unset;
        const char* line;
    };
    // The fixture normally supplies these folder variables itself; naming them in unset makes
    // launch() leave out its own values as well.
    const Case cases[] = {
        {"no display", {"DISPLAY"}, "error while building Hearthwick: cannot open the display"},
        {"no configuration folder", {"XDG_CONFIG_HOME", "HOME"},
         "Failed to setup app: error encountered during setup hook: no configuration folder"},
    };
    for (const auto& c : cases) {
        const pid_t program = launch(c.unset);
        // A timeout yields an empty optional, which is unequal to 101 and so fails too.
        EXPECT_EQ(wait_exit(program, 60s), 101) << c.name;
        // Both launches append to one log, so each case needs a line of its own that the other
        // would not write.
        EXPECT_NE(program_log().find(c.line), std::string::npos) << c.name << ":\n" << program_log();
    }
}

}  // namespace
}  // namespace hw::e2e
