// What a person meets in a real panel, measured from outside it:
//   panel_probe wait-item TIMEOUT_S
//     waits until an item is registered with the panel's StatusNotifierWatcher
//     and the panel has answered promptly for 3 s.
//   panel_probe block PID [SETTLE_S]
//     reads a property of the watcher in a tight loop, sends SIGUSR1 to PID
//     (the tray program changes one friend) after 2 s, and reports the longest
//     wait for an answer: how long the panel was blocked.
//   panel_probe click X Y [FROM_BOTTOM|-] [open]
//     right-clicks (X, Y) through XTest and times until the menu's popup is
//     mapped; with FROM_BOTTOM, then clicks the entry that far above the
//     popup's bottom edge (the "Offline" submenu) and times until its popup is
//     mapped. With "open" the menus are left open, otherwise Escape closes them.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Gives a fractional count, so waits under a millisecond keep their size, and a negative one if b
// comes before a.
double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Longest wait that still counts as prompt. Both users compare with a strict greater-than, so an
// answer after exactly 50 ms is not long.
constexpr int kLongMs = 50;

// One Get of RegisteredStatusNotifierItems; the number of items, or nothing on an error.
std::optional<std::size_t> registered(GDBusConnection* bus, int timeout_ms) {
    GError* error = nullptr;
    // The call is synchronous, so its duration is what the callers measure. With NO_AUTO_START a
    // watcher that isn't running gives an error instead of being launched by the question.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &error);
    if (!reply) {
        // An error must not read as zero items, because block counts errors apart. wait_item
        // treats both the same.
        g_clear_error(&error);
        return std::nullopt;
    }
    GVariant* value = nullptr;
    // Unpacking "v" hands over a reference of its own, so value and reply are each released below.
    // A property of another type than "as" counts as 0 items.
    g_variant_get(reply, "(v)", &value);
    const std::size_t n = g_variant_is_of_type(value, G_VARIANT_TYPE("as")) ? g_variant_n_children(value) : 0;
    g_variant_unref(value);
    g_variant_unref(reply);
    return n;
}

// Never returns null: without a bus the process ends here with status 2, so callers use the result
// unchecked.
GDBusConnection* session_bus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        std::exit(2);
    }
    return bus;
}

int wait_item(int timeout_s) {
    GDBusConnection* bus = session_bus();
    const auto start = Clock::now();
    auto elapsed_s = [&] { return ms_between(start, Clock::now()) / 1000; };
    std::optional<double> registered_at;
    // Start of the current prompt stretch. A missing item or a slow answer moves it forward, and
    // success needs 3000 ms from it.
    auto quiet_since = Clock::now();
    while (elapsed_s() < timeout_s) {
        const auto before = Clock::now();
        // The 300 s limit lets a blocked panel show up as one slow answer and not as an error. The
        // deadline is tested only between calls, so a call under way can run past it.
        const auto items = registered(bus, 300'000);
        const auto after = Clock::now();
        if (!items || *items == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Time without an item doesn't count as quiet, so the 3 s start again after the pause.
            // Only this path sleeps; with an item present the calls follow each other directly.
            quiet_since = Clock::now();
            continue;
        }
        if (!registered_at) registered_at = elapsed_s();
        // The stretch restarts at the end of the slow answer. For example, a call from 10.00 s to
        // 10.08 s sets it to 10.08 s, so the earliest success is at 13.08 s.
        if (ms_between(before, after) > kLongMs) quiet_since = after;
        if (ms_between(quiet_since, after) >= 3000) {
            std::printf("item registered after %.1f s, panel answering promptly after %.1f s\n", *registered_at,
                        ms_between(start, quiet_since) / 1000);
            return 0;
        }
    }
    std::printf("no item settled within %d s (registered: %s)\n", timeout_s, registered_at ? "yes" : "no");
    return 1;
}

int block(pid_t pid, int settle_s) {
    GDBusConnection* bus = session_bus();
    constexpr int kLeadMs = 2000;
    constexpr int kMaxS = 300;
    const auto start = Clock::now();
    std::optional<Clock::time_point> signalled;
    // Waits before the signal feed only before_longest, the baseline for judging the others. The
    // remaining totals cover calls made after it.
    double before_longest = 0, after_longest = 0, after_longest_at = 0, blocked_total = 0;
    int long_waits = 0, calls = 0, errors = 0;
    Clock::time_point last_long_end = start;
    for (;;) {
        const auto now = Clock::now();
        if (!signalled && ms_between(start, now) >= kLeadMs) {
            if (kill(pid, SIGUSR1) != 0) {
                std::perror("kill");
                return 2;
            }
            signalled = now;
            // Counting from the signal gives the panel the whole settle time to react. If no long
            // wait follows, the report's "last ending" is 0 ms.
            last_long_end = now;
        }
        // Ends after settle_s without a long wait, or 300 s after the signal if long waits keep
        // coming. With 8 s and a last long wait ending 1.5 s after the signal, the loop stops at
        // about 9.5 s.
        if (signalled && (ms_between(last_long_end, now) >= settle_s * 1000.0 ||
                          ms_between(*signalled, now) >= kMaxS * 1000.0))
            break;
        const auto items = registered(bus, kMaxS * 1000);
        const auto after = Clock::now();
        ++calls;
        if (!items) ++errors;
        // Failed calls are timed too, so a call that runs into its timeout still counts as a wait.
        const double took = ms_between(now, after);
        if (!signalled) {
            before_longest = std::max(before_longest, took);
            continue;
        }
        if (took > after_longest) {
            after_longest = took;
            after_longest_at = ms_between(*signalled, now);
        }
        if (took > kLongMs) {
            ++long_waits;
            blocked_total += took;
            last_long_end = after;
        }
    }
    std::printf(
        "blocked: longest %.0f ms (starting %.0f ms after the change); %d waits over %d ms, %.0f ms in all, the "
        "last ending %.0f ms after the change; longest before the change %.1f ms; %d calls, %d errors\n",
        after_longest, after_longest_at, long_waits, kLongMs, blocked_total, ms_between(*signalled, last_long_end),
        before_longest, calls, errors);
    return 0;
}

// A popup that is a menu: mapped straight on the root, override-redirect, not a tooltip's size.
std::optional<XWindowAttributes> menu_mapped(Display* display, const XEvent& event) {
    // The root's SubstructureNotify selection also reports windows being created, moved or
    // unmapped, and those are dropped here.
    if (event.type != MapNotify) return std::nullopt;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, event.xmap.window, &attributes)) return std::nullopt;
    // Override-redirect windows bypass the window manager, which sets popups apart from ordinary
    // application windows. The height limit then drops small popups such as tooltips.
    if (!attributes.override_redirect || attributes.height < 60) return std::nullopt;
    return attributes;
}

std::optional<XWindowAttributes> wait_menu(Display* display, Clock::time_point since, int timeout_s) {
    const int fd = ConnectionNumber(display);
    while (ms_between(since, Clock::now()) < timeout_s * 1000.0) {
        // Xlib may already have read events into its own queue, where select can't see them, so
        // the queue is emptied before each sleep on the socket.
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (auto menu = menu_mapped(display, event)) return menu;
        }
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        // An arriving event ends the wait at once, so 10 ms bounds only how late the deadline is
        // noticed. The set and the timeout are filled anew each turn because select may change
        // both.
        timeval tick{0, 10'000};
        select(fd + 1, &fds, nullptr, nullptr, &tick);
    }
    return std::nullopt;
}

// Screen -1 means the one the pointer is on. XFlush sends the requests without waiting for the
// server, so the caller's timing isn't held up by a round trip.
void click_at(Display* display, int x, int y, unsigned button) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XFlush(display);
}

int click(int x, int y, std::optional<int> from_bottom, bool leave_open) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    // Must come before the click, or the popup's MapNotify would never be delivered to this
    // connection.
    XSelectInput(display, root, SubstructureNotifyMask);
    // Rest on the icon first, as a hand does; a tooltip that shows is not a menu.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Throws away whatever was mapped during the rest, so that wait_menu sees only events from
    // after this point.
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
    }
    constexpr int kTimeoutS = 300;
    const auto clicked = Clock::now();
    click_at(display, x, y, 3);
    const auto menu = wait_menu(display, clicked, kTimeoutS);
    const auto shown = Clock::now();
    if (!menu) {
        std::printf("no menu within %d s\n", kTimeoutS);
        return 1;
    }
    std::printf("menu shown %.0f ms after the click (%dx%d at %d,%d)\n", ms_between(clicked, shown), menu->width,
                menu->height, menu->x, menu->y);
    int status = 0;
    if (from_bottom) {
        const auto opened = Clock::now();
        // Aims at the popup's middle, counted up from its bottom edge: a popup at y 100 with
        // height 400 and from_bottom 30 is clicked at y 470. The clock was read before the pointer
        // moves, so a submenu that opens on hover is timed too.
        click_at(display, menu->x + menu->width / 2, menu->y + menu->height - *from_bottom, 1);
        const auto sub = wait_menu(display, opened, kTimeoutS);
        const auto sub_shown = Clock::now();
        if (sub) {
            std::printf(
                "submenu shown %.0f ms after its click (%dx%d at %d,%d); click to submenu %.0f ms, the "
                "harness's own time left out\n",
                ms_between(opened, sub_shown), sub->width, sub->height, sub->x, sub->y,
                ms_between(clicked, shown) + ms_between(opened, sub_shown));
        } else {
            std::printf("no submenu within %d s\n", kTimeoutS);
            status = 1;
        }
    }
    if (!leave_open) {
        const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
        // Several presses, spaced out, because one Escape may close only one menu level.
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            XTestFakeKeyEvent(display, escape, True, CurrentTime);
            XTestFakeKeyEvent(display, escape, False, CurrentTime);
            XFlush(display);
        }
    }
    XCloseDisplay(display);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "wait-item" && argc == 3) return wait_item(std::atoi(argv[2]));
    if (mode == "block" && (argc == 3 || argc == 4))
        return block(static_cast<pid_t>(std::atol(argv[2])), argc == 4 ? std::atoi(argv[3]) : 8);
    if (mode == "click" && argc >= 4 && argc <= 6) {
        std::optional<int> from_bottom;
        // "-" leaves the submenu step out while keeping the position, so "click 10 20 - open"
        // opens just the first menu and leaves it up.
        if (argc >= 5 && std::strcmp(argv[4], "-") != 0) from_bottom = std::atoi(argv[4]);
        return click(std::atoi(argv[2]), std::atoi(argv[3]), from_bottom, argc == 6 && std::strcmp(argv[5], "open") == 0);
    }
    std::fprintf(stderr,
                 "usage: %s wait-item TIMEOUT_S | block PID [SETTLE_S] | click X Y [FROM_BOTTOM|-] [open]\n",
                 argv[0]);
    return 2;
}
