// One connection to the X server and the questions the detector asks it:
// the active window (as the window manager publishes it), its process,
// whether it is full-screen, and the time since the last input.
// A connection is used by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hw::linux_desktop {

class X11Session {
public:
    // Opens the display named by $DISPLAY (or `name`).
    static std::expected<std::unique_ptr<X11Session>, std::string> open(const char* name = nullptr);
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    int fd() const;
    // Asks for property changes of the root window, where _NET_ACTIVE_WINDOW lives.
    void watch_active_window();
    // Reads every queued event; true when the active window property changed.
    bool drain_events();

    std::optional<unsigned long> active_window();
    std::optional<std::uint32_t> window_pid(unsigned long window);
    // The machine the window's client runs on (WM_CLIENT_MACHINE); none when unset.
    std::optional<std::string> window_machine(unsigned long window);
    bool is_fullscreen(unsigned long window);
    // Milliseconds since the last keyboard or pointer input (XScreenSaver).
    std::optional<std::uint64_t> idle_milliseconds();
    bool has_idle_extension() const { return has_screensaver_; }

private:
    struct Handles;
    explicit X11Session(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> handles_;
    bool has_screensaver_ = false;
};

// This machine's host name, as clients put it in WM_CLIENT_MACHINE.
std::string local_host_name();

// Whether a window's WM_CLIENT_MACHINE names this machine. Host names compare
// without regard to ASCII case, a short name matches its dotted form, and
// "localhost" or an empty name count as this machine: only a name that surely
// differs makes a window another machine's.
bool is_local_machine(std::string_view client_machine, std::string_view host_name);

}  // namespace hw::linux_desktop
