#include "platform/linux/linux_detector.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/common/foreground.hpp"
#include "platform/common/network_recheck.hpp"
#include "platform/linux/desktop_entries.hpp"
#include "platform/linux/lock_state.hpp"
#include "platform/linux/network_probe.hpp"
#include "platform/linux/x11_session.hpp"

namespace hw {
namespace {

// GLib wants every source callback typed as GSourceFunc.
template <class F>
GSourceFunc source_func(F* function) {
    return reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(function));
}

void log_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Session end: the handler only writes a byte; the detection thread reads it.
std::mutex session_end_mutex;
std::function<void()> session_end_hook;
int signal_pipe[2] = {-1, -1};

void on_end_signal(int signal_number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] auto ignored = ::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

bool install_signal_pipe() {
    static const bool installed = [] {
        if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        struct sigaction action {};
        action.sa_handler = on_end_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        return ::sigaction(SIGTERM, &action, nullptr) == 0 &&
               ::sigaction(SIGHUP, &action, nullptr) == 0;
    }();
    return installed;
}

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";

// The new LockedHint in a PropertiesChanged of the session, when it holds one.
std::optional<bool> changed_locked_hint(GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return std::nullopt;
    const gchar* interface = nullptr;
    GVariant* changed = nullptr;
    g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, nullptr);
    std::optional<bool> hint;
    if (std::string_view(interface) == kLogindSession) {
        if (GVariant* value = g_variant_lookup_value(changed, "LockedHint", G_VARIANT_TYPE_BOOLEAN)) {
            hint = g_variant_get_boolean(value) != FALSE;
            g_variant_unref(value);
        }
    }
    g_variant_unref(changed);
    return hint;
}

std::optional<std::string> process_image_path(std::uint32_t pid) {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) return std::nullopt;
    return path.string();
}

// The file a process runs, as it was installed: an executable replaced since the process
// started reads "PATH (deleted)".
std::optional<std::string> installed_image_path(const std::string& proc_exe) {
    std::error_code error;
    std::string path = std::filesystem::read_symlink(proc_exe, error).string();
    if (error) return std::nullopt;
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return path;
}

}  // namespace

namespace linux_desktop {

OwnPrograms OwnPrograms::of_this_process() {
    OwnPrograms own;
    if (auto self = installed_image_path("/proc/self/exe")) {
        own.paths.push_back(*self);
        own.paths.push_back((std::filesystem::path(*self).parent_path() / kDashboardProgram).string());
    }
    return own;
}

bool OwnPrograms::runs(std::uint32_t pid) const {
    if (paths.empty()) return false;
    const auto path = installed_image_path("/proc/" + std::to_string(pid) + "/exe");
    return path && std::find(paths.begin(), paths.end(), *path) != paths.end();
}

}  // namespace linux_desktop

namespace {

// False when no hook is set.
bool run_session_end_hook() {
    std::function<void()> hook;
    {
        std::lock_guard lock(session_end_mutex);
        hook = session_end_hook;
    }
    if (!hook) return false;
    hook();
    return true;
}

}  // namespace

void set_session_end_hook(std::function<void()> hook) {
    std::lock_guard lock(session_end_mutex);
    if (!session_end_hook) session_end_hook = std::move(hook);
}

struct LinuxDetector::Impl : std::enable_shared_from_this<LinuxDetector::Impl> {
    ActivitySender sender;
    std::once_flag started;
    std::thread thread;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);

    std::unique_ptr<linux_desktop::X11Session> events;  // detection thread only
    std::mutex query_mutex;
    std::unique_ptr<linux_desktop::X11Session> queries;  // idle and busy, from the core

    std::atomic<std::uint32_t> last_pid{0};
    const linux_desktop::OwnPrograms own_programs = linux_desktop::OwnPrograms::of_this_process();
    const std::string host_name = linux_desktop::local_host_name();
    detect::DescriptionCache descriptions;
    std::vector<std::filesystem::path> application_dirs = linux_desktop::application_dirs();
    detect::NetworkRecheck network{{
        .probe = linux_desktop::probe_network,
        .wait = [] { std::this_thread::sleep_for(detect::kNetworkRecheckDelay); },
        // A re-check thread keeps the detector alive until it is done.
        .start_thread =
            [this](std::function<void()> job) {
                return detect::start_detached_thread(
                    [keep = shared_from_this(), job = std::move(job)] { job(); });
            },
        .on_changed = [this] { emit(ActivityEvent{ActivityEvent::NetworkChanged{}}); },
        .log = [](std::string_view line) { log_line(std::string(line)); },
    }};
    GDBusConnection* system_bus = nullptr;
    std::string session_path;
    std::vector<guint> subscriptions;
    linux_desktop::LockState lock_state;  // detection thread only

    ~Impl() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // Quits the loop even when it has not started running yet.
    void stop() {
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            +[](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop, nullptr);
        g_source_attach(source, context);
        g_source_unref(source);
        if (thread.joinable()) thread.join();
    }

    void emit(ActivityEvent event) { sender.send(std::move(event)); }

    void report_active_window() {
        const auto window = events->active_window();
        if (!window) return;
        const auto pid = events->window_pid(*window);
        // Without a process of ours to look at, friends would keep seeing the
        // application before it: report it as unknown instead.
        const auto machine = events->window_machine(*window);
        if (!pid || (machine && !linux_desktop::is_local_machine(*machine, host_name))) {
            if (auto report = detect::decide_unknown_process(last_pid)) {
                emit(ActivityEvent{ActivityEvent::Foreground{report->exe, report->name, report->pid}});
            }
            return;
        }
        // The dashboard's window belongs to the helper process, yet it is the program's
        // own: like our own pid, it is no application switch at all.
        if (own_programs.runs(*pid)) return;
        const detect::ForegroundLookups lookups{
            .image_path = process_image_path,
            .child_window_pids = [] { return std::vector<std::uint32_t>{}; },
            .file_description =
                [this](const std::string& path) {
                    return linux_desktop::find_application_name(
                        application_dirs, std::filesystem::path(path).filename().string());
                },
        };
        auto report = detect::decide_foreground(*pid, static_cast<std::uint32_t>(::getpid()),
                                                last_pid, descriptions, lookups);
        if (report) emit(ActivityEvent{ActivityEvent::Foreground{report->exe, report->name, report->pid}});
    }

    void watch_x11() {
        auto opened = linux_desktop::X11Session::open();
        if (!opened) {
            log_line("[detect] foreground changes unavailable: " + opened.error());
            return;
        }
        events = std::move(*opened);
        events->watch_active_window();
        GSource* source = g_unix_fd_source_new(events->fd(), G_IO_IN);
        g_source_set_callback(
            source, source_func(+[](gint, GIOCondition, gpointer self) -> gboolean {
                auto* impl = static_cast<Impl*>(self);
                if (impl->events->drain_events()) impl->report_until_quiet();
                return G_SOURCE_CONTINUE;
            }),
            this, nullptr);
        g_source_attach(source, context);
        g_source_unref(source);
        events->drain_events();
        report_until_quiet();
    }

    // The lookups behind a report are round trips, and Xlib queues the events that come
    // meanwhile without the socket staying readable: look again until none came, or a
    // switch made during a report would wait for some later event.
    void report_until_quiet() {
        do report_active_window();
        while (events->drain_events());
    }

    void watch_signals() {
        if (!install_signal_pipe()) {
            log_line(std::string("[detect] session-end signals unavailable: ") + std::strerror(errno));
            return;
        }
        GSource* source = g_unix_fd_source_new(signal_pipe[0], G_IO_IN);
        g_source_set_callback(
            source, source_func(+[](gint fd, GIOCondition, gpointer) -> gboolean {
                unsigned char byte = 0;
                while (::read(fd, &byte, 1) == 1) {
                    if (!run_session_end_hook()) {
                        ::signal(byte, SIG_DFL);
                        ::raise(byte);
                    }
                }
                return G_SOURCE_CONTINUE;
            }),
            nullptr, nullptr);
        g_source_attach(source, context);
        g_source_unref(source);
    }

    void observe_lock(bool locked) {
        if (auto event = lock_state.observe(locked)) emit(std::move(*event));
    }

    static void on_login1_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* member, GVariant* parameters, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        const std::string_view name = member;
        if (name == "Lock") {
            impl->observe_lock(true);
        } else if (name == "Unlock") {
            impl->observe_lock(false);
        } else if (name == "PropertiesChanged") {
            if (auto hint = changed_locked_hint(parameters)) impl->observe_lock(*hint);
        } else if (name == "PrepareForSleep" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
            gboolean sleeping = FALSE;
            g_variant_get(parameters, "(b)", &sleeping);
            impl->emit(sleeping ? ActivityEvent{ActivityEvent::Sleep{}} : ActivityEvent{ActivityEvent::Wake{}});
        } else if (name == "PrepareForShutdown" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
            // The machine is going down: the same goodbye as the end of the session.
            gboolean stopping = FALSE;
            g_variant_get(parameters, "(b)", &stopping);
            if (stopping) run_session_end_hook();
        }
    }

    void watch_logind() {
        GError* error = nullptr;
        system_bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        if (system_bus == nullptr) {
            const std::string text = error != nullptr ? error->message : "no system bus";
            g_clear_error(&error);
            log_line("[detect] lock notifications unavailable: " + text);
            log_line("[detect] sleep notifications unavailable: " + text);
            return;
        }
        for (const char* member : {"PrepareForSleep", "PrepareForShutdown"}) {
            subscriptions.push_back(g_dbus_connection_signal_subscribe(
                system_bus, kLogind, "org.freedesktop.login1.Manager", member,
                "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_login1_signal, this,
                nullptr));
        }
        GVariant* reply = g_dbus_connection_call_sync(
            system_bus, kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
            "GetSessionByPID", g_variant_new("(u)", ::getpid()), G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
        if (reply == nullptr) {
            log_line(std::string("[detect] lock notifications unavailable: ") +
                     (error != nullptr ? error->message : "no session"));
            g_clear_error(&error);
            return;
        }
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        session_path = path;
        g_variant_unref(reply);
        // Desktops that lock by themselves only set LockedHint, so it is the main
        // source; the signals cover logind's own Lock() and Unlock().
        subscriptions.push_back(g_dbus_connection_signal_subscribe(
            system_bus, kLogind, "org.freedesktop.DBus.Properties", "PropertiesChanged",
            session_path.c_str(), kLogindSession, G_DBUS_SIGNAL_FLAGS_NONE, on_login1_signal, this,
            nullptr));
        for (const char* member : {"Lock", "Unlock"}) {
            subscriptions.push_back(g_dbus_connection_signal_subscribe(
                system_bus, kLogind, kLogindSession, member, session_path.c_str(), nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, on_login1_signal, this, nullptr));
        }
        // Read after subscribing, so no change falls between the two; a session
        // locked before we started makes the user idle at once. Without the
        // property (an old logind) the signals alone remain.
        GVariant* hint = g_dbus_connection_call_sync(
            system_bus, kLogind, session_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kLogindSession, "LockedHint"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (hint != nullptr) {
            GVariant* value = nullptr;
            g_variant_get(hint, "(v)", &value);
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
                observe_lock(g_variant_get_boolean(value) != FALSE);
            }
            g_variant_unref(value);
            g_variant_unref(hint);
        }
    }

    void watch_network() {
        network.store_initial(linux_desktop::probe_network());
        GNetworkMonitor* monitor = g_network_monitor_get_default();
        if (monitor == nullptr) {
            log_line("[detect] network notifications unavailable: no network monitor");
            return;
        }
        g_signal_connect(monitor, "network-changed",
                         G_CALLBACK(+[](GNetworkMonitor*, gboolean, gpointer self) {
                             static_cast<Impl*>(self)->network.on_notification(false);
                         }),
                         this);
    }

    void run() {
        // Linux keeps 15 bytes of a thread name.
        pthread_setname_np(pthread_self(), std::string(kDetectThreadName).substr(0, 15).c_str());
        g_main_context_push_thread_default(context);
        watch_signals();
        watch_logind();
        watch_network();
        watch_x11();
        g_main_loop_run(loop);
        if (GNetworkMonitor* monitor = g_network_monitor_get_default()) {
            g_signal_handlers_disconnect_by_data(monitor, this);
        }
        if (system_bus != nullptr) {
            for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(system_bus, id);
            g_object_unref(system_bus);
            system_bus = nullptr;
        }
        g_main_context_pop_thread_default(context);
    }
};

LinuxDetector::LinuxDetector() : impl_(std::make_shared<Impl>()) {}
LinuxDetector::~LinuxDetector() { impl_->stop(); }

void LinuxDetector::start(ActivitySender sender) {
    std::call_once(impl_->started, [&] {
        impl_->sender = std::move(sender);
        // Installed before the thread runs, so an early signal waits in the pipe.
        install_signal_pipe();
        if (auto opened = linux_desktop::X11Session::open()) {
            impl_->queries = std::move(*opened);
            if (!impl_->queries->has_idle_extension()) {
                log_line("[detect] idle time unavailable: no XScreenSaver extension");
            }
        } else {
            log_line("[detect] idle time unavailable: " + opened.error());
        }
        try {
            impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
        } catch (const std::system_error& error) {
            log_line(std::string("[detect] could not start the detection thread: ") + error.what());
        }
    });
}

std::uint64_t LinuxDetector::idle_seconds() {
    std::lock_guard lock(impl_->query_mutex);
    if (!impl_->queries) return 0;
    return impl_->queries->idle_milliseconds().value_or(0) / 1000;
}

bool LinuxDetector::is_busy(std::uint32_t) {
    std::lock_guard lock(impl_->query_mutex);
    if (!impl_->queries) return false;
    const auto window = impl_->queries->active_window();
    return window && impl_->queries->is_fullscreen(*window);
}

}  // namespace hw
