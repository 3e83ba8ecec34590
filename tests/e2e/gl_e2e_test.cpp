// The tray program on a display where it is the first GTK program: it must not load
// the GL stack, while the dashboard program it starts keeps the user's environment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "program_fixture.hpp"

// Last: Xlib's macros would clash with the headers above.
#include "platform/linux/x11_test_support.hpp"

extern char** environ;

namespace hw::e2e {
namespace {

// A display server of the test's own, which no GTK program has used yet: its root window
// holds no GDK_VISUALS. $DISPLAY names it while the test runs.
class FreshDisplay {
public:
    FreshDisplay() {
        if (const char* display = std::getenv("DISPLAY")) saved_ = display;
        int ends[2];
        if (::pipe(ends) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
        std::vector<std::string> words{"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp",
                                       "-screen", "0", "1024x768x24"};
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        if (posix_spawn(&server_, argv[0], &actions, nullptr, argv.data(), environ) != 0) server_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        // The server writes its number once it accepts connections.
        std::string number;
        pollfd waiting{ends[0], POLLIN, 0};
        char c = 0;
        while (server_ > 0 && ::poll(&waiting, 1, 30000) > 0 && ::read(ends[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(ends[0]);
        if (number.empty()) return;
        name_ = ":" + number;
        ::setenv("DISPLAY", name_.c_str(), 1);
    }
    ~FreshDisplay() {
        if (saved_) ::setenv("DISPLAY", saved_->c_str(), 1);
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            ::waitpid(server_, nullptr, 0);
        }
    }
    FreshDisplay(const FreshDisplay&) = delete;
    FreshDisplay& operator=(const FreshDisplay&) = delete;

    const std::string& display_name() const { return name_; }

private:
    pid_t server_ = -1;
    std::string name_;
    std::optional<std::string> saved_;
};

bool root_has(Display* display, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), 0, 1,
                                          False, AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
                       type != 0;
    if (data) XFree(data);
    return found;
}

// The process's GDK_GL as it was started with it.
std::optional<std::string> started_with_gdk_gl(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(file), {}};
    for (std::size_t start = 0; start < all.size();) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        const std::string_view entry(all.data() + start, end - start);
        if (entry.starts_with("GDK_GL=")) return std::string(entry.substr(7));
        start = end + 1;
    }
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : " ") + name;
    return text;
}

struct GlCase {
    const char* name;
    std::optional<std::string> users_gdk_gl;  // what the user's session set, if anything
};
void PrintTo(const GlCase& c, std::ostream* out) { *out << c.name; }

// The display comes first: the fixture's own start already talks to it.
class FirstOnDisplayTest : public ::testing::TestWithParam<GlCase>, public FreshDisplay, public ProgramFixture {};

TEST_P(FirstOnDisplayTest, the_tray_program_maps_no_gl_and_the_dashboard_opens_with_the_users_environment) {
    const GlCase& c = GetParam();
    ASSERT_FALSE(display_name().empty()) << "no display server of the test's own";
    Display* display = open_display();
    ASSERT_NE(display, nullptr);
    ASSERT_FALSE(root_has(display, "GDK_VISUALS")) << "the display is not fresh";

    const pid_t program =
        c.users_gdk_gl ? launch({}, {"GDK_GL=" + *c.users_gdk_gl}) : launch({"GDK_GL"});
    ASSERT_GT(program, 0);
    // Signed out, the program opens the dashboard by itself.
    auto page = next_page(60s);
    ASSERT_TRUE(page) << "no dashboard opened";
    EXPECT_TRUE(page->wait_for("document.querySelector('h1')?.textContent === 'Hearthwick'"));
    testing_support::FakeWindowManager screen;
    ASSERT_TRUE(screen.ok());
    EXPECT_TRUE(eventually([&] { return screen.shown_window_of(page->pid()) != 0; }, 30s))
        << "the dashboard window is not shown on " << display_name();

    // GTK has long started in both programs by now, the dashboard's view included.
    EXPECT_EQ(joined(gl_libraries(program)), "") << "mapped by the tray program";
    EXPECT_EQ(started_with_gdk_gl(page->pid()), c.users_gdk_gl) << "the dashboard program's GDK_GL";
    std::printf("GL libraries of the dashboard program: %s\n", joined(gl_libraries(page->pid())).c_str());
    EXPECT_TRUE(running(program));
    XCloseDisplay(display);
}

INSTANTIATE_TEST_SUITE_P(Environments, FirstOnDisplayTest,
                         ::testing::Values(GlCase{"user_set_nothing", std::nullopt},
                                           GlCase{"user_asked_for_legacy_gl", std::string("legacy")}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hw::e2e
