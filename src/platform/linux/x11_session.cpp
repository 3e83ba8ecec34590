#include "platform/linux/x11_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include <mutex>
#include <vector>

namespace hw::linux_desktop {
namespace {

// Windows can vanish between the event and our question; the default
// handler would end the process for that.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

void install_error_handler() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(ignore_x_error); });
}

// Reads a property of 32-bit items (Xlib hands them over as longs).
std::optional<std::vector<unsigned long>> read_cardinals(Display* display, Window window,
                                                         Atom property, Atom type) {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual_type,
                           &actual_format, &count, &remaining, &data) != Success) {
        return std::nullopt;
    }
    std::optional<std::vector<unsigned long>> items;
    if (data != nullptr && actual_type == type && actual_format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.emplace(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return items;
}

}  // namespace

struct X11Session::Handles {
    Display* display = nullptr;
    Atom active_window = None;
    Atom wm_pid = None;
    Atom wm_state = None;
    Atom fullscreen = None;
    ~Handles() {
        if (display != nullptr) XCloseDisplay(display);
    }
};

std::expected<std::unique_ptr<X11Session>, std::string> X11Session::open(const char* name) {
    install_error_handler();
    auto handles = std::make_unique<Handles>();
    handles->display = XOpenDisplay(name);
    if (handles->display == nullptr) {
        const char* shown = name != nullptr ? name : XDisplayName(nullptr);
        return std::unexpected("cannot open display \"" + std::string(shown ? shown : "") + "\"");
    }
    Display* display = handles->display;
    handles->active_window = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    handles->wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    handles->wm_state = XInternAtom(display, "_NET_WM_STATE", False);
    handles->fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    std::unique_ptr<X11Session> session(new X11Session(std::move(handles)));
    int event_base = 0, error_base = 0;
    session->has_screensaver_ = XScreenSaverQueryExtension(display, &event_base, &error_base);
    return session;
}

X11Session::X11Session(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
X11Session::~X11Session() = default;

int X11Session::fd() const { return ConnectionNumber(handles_->display); }

void X11Session::watch_active_window() {
    XSelectInput(handles_->display, DefaultRootWindow(handles_->display), PropertyChangeMask);
    XFlush(handles_->display);
}

bool X11Session::drain_events() {
    bool changed = false;
    while (XPending(handles_->display) > 0) {
        XEvent event;
        XNextEvent(handles_->display, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == handles_->active_window) {
            changed = true;
        }
    }
    return changed;
}

std::optional<unsigned long> X11Session::active_window() {
    auto items = read_cardinals(handles_->display, DefaultRootWindow(handles_->display),
                                handles_->active_window, XA_WINDOW);
    if (!items || items->empty() || (*items)[0] == None) return std::nullopt;
    return (*items)[0];
}

std::optional<std::uint32_t> X11Session::window_pid(unsigned long window) {
    auto items = read_cardinals(handles_->display, window, handles_->wm_pid, XA_CARDINAL);
    if (!items || items->empty()) return std::nullopt;
    return static_cast<std::uint32_t>((*items)[0]);
}

std::optional<std::string> X11Session::window_machine(unsigned long window) {
    XTextProperty property{};
    if (XGetWMClientMachine(handles_->display, window, &property) == 0) return std::nullopt;
    std::optional<std::string> machine;
    if (property.value != nullptr && property.format == 8) {
        machine.emplace(reinterpret_cast<const char*>(property.value), property.nitems);
    }
    if (property.value != nullptr) XFree(property.value);
    return machine;
}

bool X11Session::is_fullscreen(unsigned long window) {
    auto items = read_cardinals(handles_->display, window, handles_->wm_state, XA_ATOM);
    if (!items) return false;
    for (unsigned long atom : *items) {
        if (atom == handles_->fullscreen) return true;
    }
    return false;
}

std::optional<std::uint64_t> X11Session::idle_milliseconds() {
    if (!has_screensaver_) return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info == nullptr) return std::nullopt;
    std::optional<std::uint64_t> idle;
    if (XScreenSaverQueryInfo(handles_->display, DefaultRootWindow(handles_->display), info)) {
        idle = info->idle;
    }
    XFree(info);
    return idle;
}

std::string local_host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

namespace {

bool same_ascii_folded(std::string_view a, std::string_view b) {
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return fold(x) == fold(y); });
}

std::string_view first_label(std::string_view name) { return name.substr(0, name.find('.')); }

}  // namespace

bool is_local_machine(std::string_view client_machine, std::string_view host_name) {
    // Some clients end the text with its NUL.
    while (!client_machine.empty() && client_machine.back() == '\0') client_machine.remove_suffix(1);
    if (client_machine.empty() || host_name.empty()) return true;
    if (same_ascii_folded(client_machine, host_name)) return true;
    if (same_ascii_folded(client_machine, "localhost") ||
        same_ascii_folded(client_machine, "localhost.localdomain")) {
        return true;
    }
    const bool both_dotted = client_machine.find('.') != std::string_view::npos &&
                             host_name.find('.') != std::string_view::npos;
    return !both_dotted && same_ascii_folded(first_label(client_machine), first_label(host_name));
}

}  // namespace hw::linux_desktop
