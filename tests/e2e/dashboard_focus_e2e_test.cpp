// The real program under Xvfb with its dashboard window in front: the window belongs to the
// helper process, yet it is the program's own, so it is never shared nor remembered.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "model/json_write.hpp"
#include "program_fixture.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace hw::e2e {
namespace {

// Plays the window manager: owns stand-in windows and publishes the active one.
class ActiveWindow {
public:
    ActiveWindow() : display_(XOpenDisplay(nullptr)) {}
    ~ActiveWindow() {
        if (display_) XCloseDisplay(display_);
    }
    ActiveWindow(const ActiveWindow&) = delete;
    ActiveWindow& operator=(const ActiveWindow&) = delete;
    bool ok() const { return display_ != nullptr; }

    Window window_of(pid_t pid) {
        Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);
        const unsigned long value = static_cast<unsigned long>(pid);
        XChangeProperty(display_, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
        XFlush(display_);
        return window;
    }
    // A shown top-level window whose _NET_WM_PID is pid, or 0.
    Window shown_window_of(pid_t pid) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return 0;
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display_, children[i], &attributes) ||
                attributes.map_state != IsViewable)
                continue;
            if (window_pid(children[i]) == static_cast<unsigned long>(pid)) found = children[i];
        }
        if (children) XFree(children);
        return found;
    }
    void activate(Window window) {
        const unsigned long value = window;
        XChangeProperty(display_, DefaultRootWindow(display_), atom("_NET_ACTIVE_WINDOW"), XA_WINDOW,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
        XFlush(display_);
    }

private:
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }
    unsigned long window_pid(Window window) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        unsigned long pid = 0;
        if (XGetWindowProperty(display_, window, atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type,
                               &format, &items, &after, &data) == Success &&
            data && format == 32 && items == 1)
            pid = *reinterpret_cast<unsigned long*>(data);
        if (data) XFree(data);
        return pid;
    }
    Display* display_;
};

// A process that stands for an application.
class Child {
public:
    explicit Child(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = 0;
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

class DashboardFocusTest : public ::testing::Test, public ProgramFixture {
protected:
    std::vector<std::string> recent_apps(PageProbe& page) {
        auto reply = page.eval("return " + host_request(R"({"op":"invoke","cmd":"get_local_settings","args":{}})") + ";");
        std::vector<std::string> names;
        if (!reply || !reply->find("value")) return names;
        if (const json::Value* recent = reply->find("value")->find("recentApps"); recent && recent->is_array())
            for (const json::Value& name : recent->as_array()) names.push_back(name.as_string());
        return names;
    }
    bool eventually(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
};

TEST_F(DashboardFocusTest, the_dashboard_in_front_is_neither_shared_nor_remembered) {
    ActiveWindow wm;
    ASSERT_TRUE(wm.ok()) << "no X display";
    Child sleeper({"/bin/sleep", "120"});
    Child tail({"/usr/bin/tail", "-f", "/dev/null"});
    ASSERT_GT(sleeper.pid(), 0);
    ASSERT_GT(tail.pid(), 0);
    const Window sleeper_window = wm.window_of(sleeper.pid());
    const Window tail_window = wm.window_of(tail.pid());
    wm.activate(sleeper_window);

    launch();
    auto page = next_page();
    ASSERT_TRUE(page) << "no dashboard opened";
    ASSERT_TRUE(page->wait_for("window.__hw !== undefined"));
    // The application in front at start reaches the recent list: the detector runs.
    ASSERT_TRUE(eventually([&] { return recent_apps(*page) == std::vector<std::string>{"sleep"}; }));

    Window dashboard = 0;
    ASSERT_TRUE(eventually([&] { return (dashboard = wm.shown_window_of(page->pid())) != 0; }))
        << "no shown window of the dashboard program";
    wm.activate(dashboard);
    std::this_thread::sleep_for(500ms);  // a report that must not come has its chance
    wm.activate(tail_window);
    ASSERT_TRUE(eventually([&] {
        const auto recent = recent_apps(*page);
        return std::find(recent.begin(), recent.end(), "tail") != recent.end();
    }));
    EXPECT_EQ(recent_apps(*page), (std::vector<std::string>{"tail", "sleep"}));
    screenshot("dashboard-in-front");
}

}  // namespace
}  // namespace hw::e2e
