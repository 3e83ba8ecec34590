/*
 * Checks the tray item from the desktop's side: a test launches the program, finds its item by pid
 * through StandInWatcher, and polls the exported menu until it equals the expected lines. A
 * WebSocket client on the fixture's io thread plays bob, and what he sends reaches the menu by way
 * of the test server and the program. Clicks go in over D-Bus and are judged by the settings file,
 * the server's requests and the menu that follows. The menu helpers dereference item and use
 * menu_path, so a test has to set both first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "app/icons.hpp"
#include "model/json_write.hpp"
#include "net/ws_task.hpp"
#include "program_fixture.hpp"
#include "store/settings.hpp"
#include "tray_bus.hpp"

namespace hw::e2e {
namespace {

// A file that can't be opened reads as empty, which a polling caller simply sees as not equal yet.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string lines(const std::vector<std::string>& all) {
    std::string out;
    for (const auto& line : all) out += line + "\n";
    return out;
}

// The program on a private session bus of its own, signed in as alice, with
// bob (online in Krita) and carol_y (never online; "_" marks an access key
// in dbusmenu unless doubled) as friends.
class TrayTest : public ::testing::Test, public ProgramFixture {
protected:
    // The watcher needs the address of a running bus, which works because bus is declared before
    // watcher. The variable has to be set before launch(), so that the program connects to this
    // bus and not to the desktop's.
    TrayTest() : bus(root() / "bus"), watcher(bus.address()) {
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_bus = old;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

        alice = *server().create_account("alice");
        bob = *server().create_account("bob");
        const auto carol = *server().create_account("carol_y");
        server().make_friends(alice.id, bob.id);
        server().make_friends(alice.id, carol.id);
        // A token left in the file is taken as it is; there is no keyring on this bus.
        sign_in_by_file(alice);

        // The work guard, built with the members, keeps run() from returning while bob has no
        // connection.
        io_thread = std::thread([this] { io.run(); });
    }
    ~TrayTest() override {
        // Bob's channels go while the loop still runs; then the guard is dropped and the loop
        // stopped, and the join makes sure that no handler is running when io is destroyed.
        bob_ws.reset();
        work.reset();
        io.stop();
        io_thread.join();
        if (saved_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus->c_str(), 1);
        else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    void bob_comes_online() {
        bob_ws.emplace(start_ws(io.get_executor(), server().ws_url(), bob.token, WsConfig{}));
        ASSERT_TRUE(server().ws_wait_connections(1, bob.id));
        ClientMsg::Hello hello;
        hello.deviceId = "bob-device";
        hello.app = "Krita";
        hello.appSeconds = 120;
        bob_ws->commands.send({WsCommand::Send{{hello}}});
        // Waits until the server has received the hello, so a program launched after this finds
        // bob online in Krita.
        ASSERT_TRUE(server().ws_wait_for_prefix("text bob {\"t\":\"hello\""));
    }

    // Carries no appSeconds, and the expected lines after a switch have no duration.
    void bob_switches_to(const std::string& app) {
        ClientMsg::Update update;
        update.app = app;
        bob_ws->commands.send({WsCommand::Send{{update}}});
    }

    // A layout that can't be read gives an empty list, which is unequal to any expected menu.
    std::vector<std::string> menu_lines() {
        auto root = watcher.layout(*item, menu_path);
        return root ? describe(*root) : std::vector<std::string>{};
    }

    // The menu follows a change only after a while, so it is read again until it matches; the last
    // reading is kept for the failure message.
    bool menu_becomes(const std::vector<std::string>& expected) {
        std::vector<std::string> last;
        const bool done = eventually([&] { return (last = menu_lines()) == expected; });
        if (!done) ADD_FAILURE() << "menu is:\n" << lines(last) << "wanted:\n" << lines(expected);
        return done;
    }

    // The id is taken from a layout read just now, since a rebuilt menu need not keep the ids of
    // the one before.
    bool click(const std::string& label) {
        auto root = watcher.layout(*item, menu_path);
        const MenuNode* node = root ? find_label(*root, label) : nullptr;
        if (!node) {
            ADD_FAILURE() << "no entry '" << label << "'";
            return false;
        }
        return watcher.click(*item, menu_path, node->id);
    }

    std::optional<std::string> saved_bus;
    // Members are destroyed in reverse order: the watcher closes its connection before the bus
    // daemon is stopped.
    PrivateBus bus;
    StandInWatcher watcher;
    test::TestServer::Account alice, bob;
    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{io.get_executor()};
    std::thread io_thread;
    std::optional<WsChannels> bob_ws;
    std::optional<StandInWatcher::Item> item;
    std::string menu_path;
};

// A friend's line as the menu shows it: a left-to-right mark first, the
// friend's own texts isolated.
std::string isolated(const std::string& text) { return "\u2068" + text + "\u2069"; }
// The status is not isolated here, so a caller wraps the app's name itself and leaves a duration
// outside: isolated("Krita") followed by the dot and "2m".
std::string friend_line(const std::string& mark, const std::string& name, const std::string& status) {
    return "\u200E" + mark + " " + isolated(name) + " \u2014 " + status;
}
// Written with a single "_", as the menu is compared in its shown form; the exported label has to
// double it.
const std::string kCarolOffline = friend_line("\u25CB", "carol_y", "Offline");

// Holds for bob online and carol_y offline. Bob's line has index 3, right after the "Friends"
// heading.
std::vector<std::string> signed_in_menu(const std::string& header, const std::string& bob_line, bool share,
                                        bool invisible) {
    return {"plain '" + header + "' disabled",
            "separator",
            "plain 'Friends' disabled",
            "plain '" + bob_line + "'",
            "submenu 'Offline (1)'",
            "  plain '" + kCarolOffline + "'",
            "separator",
            std::string("check 'Share what I'm using' ") + (share ? "on" : "off"),
            std::string("check 'Invisible' ") + (invisible ? "on" : "off"),
            "separator",
            "plain 'Open Hearthwick\u2026'",
            "plain 'Quit'"};
}

TEST_F(TrayTest, the_item_shows_the_signed_in_menu_acts_on_clicks_and_quits) {
    bob_comes_online();
    ASSERT_TRUE(watcher.start());
    const pid_t program = launch();
    item = watcher.wait_item(program, 30s);
    ASSERT_TRUE(item) << "the program registered no item";
    watcher.watch_signals(*item);

    // A property the item doesn't have reads as an empty string through operator[], so it fails
    // its comparison below and does not throw.
    auto props = watcher.item_properties(*item);
    EXPECT_EQ(props["Id"], "main");
    EXPECT_EQ(props["Status"], "Active");
    menu_path = props["Menu"];
    ASSERT_FALSE(menu_path.empty());

    // The 120 seconds in bob's hello are shown as "2m".
    const std::string bob_line = friend_line("\u25CF", "bob", isolated("Krita") + " \u00B7 2m");
    ASSERT_TRUE(menu_becomes(signed_in_menu("You \u2014 Online", bob_line, true, false)));
    // The first render replaced the empty menu: still one item for the host.
    EXPECT_EQ(watcher.registrations(program), 1);
    props = watcher.item_properties(*item);
    // AppIndicator has no tooltip: it travels as the item's title; the count is the label.
    EXPECT_EQ(props["Title"], "Hearthwick \u2014 1 friend online");
    EXPECT_EQ(props["XAyatanaLabel"], "1");
    // IconName holds a full path here and not the name of a themed icon, so the picture can be
    // compared byte for byte.
    const std::filesystem::path picture = props["IconName"];
    EXPECT_EQ(picture.parent_path(), root() / "run" / "app.hearthwick.desktop" / "tray");
    EXPECT_EQ(read_file(picture), app::icons::tray_sharing_png);
    struct stat folder {};
    ASSERT_EQ(::stat(picture.parent_path().c_str(), &folder), 0);
    // The mask removes the file type bits; what is left must give access to the owner alone.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // A text change alone is made in place: no new layout.
    watcher.reset_signal_counts();
    bob_switches_to("Blender");
    const std::string in_blender = friend_line("\u25CF", "bob", isolated("Blender"));
    ASSERT_TRUE(menu_becomes(signed_in_menu("You \u2014 Online", in_blender, true, false)));
    const auto in_place = watcher.signal_counts();
    EXPECT_EQ(in_place.count("LayoutUpdated"), 0u) << "signals: " << in_place.size();
    // count() on a map is 0 or 1, so this asks whether the signal came at all; the printed number
    // is the real tally.
    EXPECT_GE(in_place.count("ItemsPropertiesUpdated"), 1u);
    for (const auto& [member, count] : in_place) std::printf("in-place update: %s x%d\n", member.c_str(), count);

    // Share: the settings file is flipped, then the next publication shows it.
    ASSERT_TRUE(click("Share what I'm using"));
    // The entry and the setting are opposites: taking the mark off "Share" sets paused to true.
    EXPECT_TRUE(eventually([&] { return load_settings(config_dir()).paused; }));
    ASSERT_TRUE(menu_becomes(
        signed_in_menu("You \u2014 Online \u00B7 sharing paused", in_blender, false, false)));
    // The icon may change later than the menu, so the path and the picture are both read again on
    // each try.
    EXPECT_TRUE(eventually([&] { return read_file(watcher.item_properties(*item)["IconName"]) == app::icons::tray_paused_png; }));

    // A refused invisible mode: the mark the click set goes back, which is no click.
    test::RestFault refused;
    refused.status = 500;
    refused.body = "{}";
    server().set_fault("PUT /v1/settings", refused);
    // Starts the count of settings requests from zero; the fault above is in place before the
    // click.
    server().clear_requests();
    auto invisible_asked = [&] {
        std::size_t asked = 0;
        for (const auto& request : server().requests())
            asked += request.method == "PUT" && request.target == "/v1/settings";
        return asked;
    };
    ASSERT_TRUE(click("Invisible"));
    // The menu expected after the refusal equals the one before the click, so without waiting for
    // the request the next check could pass too early.
    ASSERT_TRUE(eventually([&] { return invisible_asked() >= 1; }));
    ASSERT_TRUE(menu_becomes(
        signed_in_menu("You \u2014 Online \u00B7 sharing paused", in_blender, false, false)));
    bob_switches_to("Krita");  // one more publication after the mark went back
    ASSERT_TRUE(menu_becomes(
        signed_in_menu("You \u2014 Online \u00B7 sharing paused", friend_line("\u25CF", "bob", isolated("Krita")),
                       false, false)));
    // Still one request after a further publication: putting the mark back did not act as a second
    // click.
    EXPECT_EQ(invisible_asked(), 1u);
    EXPECT_TRUE(load_settings(config_dir()).paused) << "the share toggle was not clicked again either";

    EXPECT_EQ(watcher.registrations(program), 1);

    ASSERT_TRUE(click("Quit"));
    EXPECT_EQ(wait_exit(program, 30s), std::optional<int>(0));
}

TEST_F(TrayTest, the_item_registers_once_however_often_the_menu_is_rebuilt) {
    ASSERT_TRUE(watcher.start());
    const pid_t program = launch();
    item = watcher.wait_item(program, 30s);
    ASSERT_TRUE(item) << "the program registered no item";
    menu_path = watcher.item_properties(*item)["Menu"];
    // Bob has no connection yet, so both friends are in the submenu and signed_in_menu does not
    // fit.
    ASSERT_TRUE(menu_becomes({"plain 'You \u2014 Online' disabled", "separator", "plain 'Friends' disabled",
                              "submenu 'Offline (2)'", "  plain '" + friend_line("\u25CB", "bob", "Offline") + "'",
                              "  plain '" + kCarolOffline + "'", "separator",
                              "check 'Share what I'm using' on", "check 'Invisible' off", "separator",
                              "plain 'Open Hearthwick\u2026'", "plain 'Quit'"}));
    // bob online and offline again: the menu is rebuilt twice.
    bob_comes_online();
    const std::string in_krita = friend_line("\u25CF", "bob", isolated("Krita") + " \u00B7 2m");
    ASSERT_TRUE(menu_becomes(signed_in_menu("You \u2014 Online", in_krita, true, false)));
    // Dropping the channels takes bob offline again.
    bob_ws.reset();
    ASSERT_TRUE(eventually([&] {
        const auto menu = menu_lines();
        // Index 3 is the first entry after "Friends": bob's line while he is online, the submenu
        // once nobody is. The size test covers a layout that could not be read.
        return menu.size() > 3 && menu[3] == "submenu 'Offline (2)'";
    }));
    EXPECT_EQ(watcher.registrations(program), 1);
}

TEST_F(TrayTest, without_a_tray_host_the_item_registers_once_one_appears) {
    const pid_t program = launch();
    const auto pictures = root() / "run" / "app.hearthwick.desktop" / "tray";
    // The stored picture shows that the program has already set up its tray with no host on the
    // bus, so start() below really comes later. exists() goes first because is_empty() throws for
    // a folder that is not there.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pictures) && !std::filesystem::is_empty(pictures); }))
        << "the tray was never made";
    EXPECT_TRUE(running(program)) << "no tray host is no failure";
    ASSERT_TRUE(watcher.start());
    item = watcher.wait_item(program, 60s);
    ASSERT_TRUE(item) << "the item did not register with the host that appeared";
    menu_path = watcher.item_properties(*item)["Menu"];
    EXPECT_TRUE(eventually([&] {
        const auto menu = menu_lines();
        // "Quit" as the last entry shows that a complete menu, not just the item, reached the late
        // host.
        return !menu.empty() && menu.back() == "plain 'Quit'";
    }));
}

}  // namespace
}  // namespace hw::e2e
