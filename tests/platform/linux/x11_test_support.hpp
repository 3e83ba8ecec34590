// What the X11 tests share: child processes to stand for applications, and a
// stand-in window manager that owns windows, publishes the active one and closes them.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace hw::testing_support {

// A connection to the test display ($DISPLAY), waited for up to 30 s: a display server
// starved of memory or time may turn a connection away for a while. Null without one.
inline Display* open_test_display() {
    if (!std::getenv("DISPLAY")) return nullptr;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        if (Display* display = XOpenDisplay(nullptr)) return display;
        if (std::chrono::steady_clock::now() >= until) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// What a window manager sends when the user clicks a window's close button.
inline void ask_to_close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = 0;
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

class FakeWindowManager {
public:
    FakeWindowManager() : display_(open_test_display()) {}
    ~FakeWindowManager() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    FakeWindowManager(const FakeWindowManager&) = delete;
    FakeWindowManager& operator=(const FakeWindowManager&) = delete;
    bool ok() const { return display_ != nullptr; }

    // A window of the process `pid` (its _NET_WM_PID).
    Window window_of(pid_t pid) {
        Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);
        const unsigned long value = static_cast<unsigned long>(pid);
        XChangeProperty(display_, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
        XFlush(display_);
        return window;
    }
    // A window that names no process, as some old or remote clients make.
    Window window_without_pid() {
        Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);
        XFlush(display_);
        return window;
    }
    // The machine the window's client says it runs on (WM_CLIENT_MACHINE).
    void set_client_machine(Window window, const std::string& machine) {
        XChangeProperty(display_, window, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(machine.data()),
                        static_cast<int>(machine.size()));
        XFlush(display_);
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
    void set_fullscreen(Window window, bool on) {
        const unsigned long value = atom("_NET_WM_STATE_FULLSCREEN");
        XChangeProperty(display_, window, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), on ? 1 : 0);
        XSync(display_, False);
    }
    void reset_idle() {
        XForceScreenSaver(display_, ScreenSaverReset);
        XSync(display_, False);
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

}  // namespace hw::testing_support
