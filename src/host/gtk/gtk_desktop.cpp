#include "host/gtk/gtk_desktop.hpp"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "host/gtk/messages.hpp"
#include "host/gtk/single_instance.hpp"
#include "model/json_parse.hpp"
#include "model/json_write.hpp"
#include "model/secret_wipe.hpp"

namespace hw::gtk {

namespace {

// A window's program gets this long to end after it was asked to close.
constexpr guint kCloseGraceSeconds = 3;

struct Job {
    std::function<void()> run;
};

gboolean run_job(gpointer data) {
    static_cast<Job*>(data)->run();
    return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<Job*>(data); }

std::string loop_gone() { return "the event loop is not running"; }

// The dashboard program lies beside this program.
std::expected<std::string, std::string> dashboard_program() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("cannot find this program: " + error.message());
    return (self.parent_path() / "hearthwick-dashboard").string();
}


}  // namespace

struct GtkDesktop::Window {
    GtkDesktop* desktop = nullptr;
    std::string label;
    std::uint64_t serial = 0;
    GPid pid = 0;
    std::unique_ptr<LineChannel> channel;
    std::function<void(WindowEvent)> on_event;
    guint kill_timer = 0;
};

struct GtkDesktop::Waiter {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    bool ran = false;
};

GtkDesktop::GtkDesktop(DesktopConfig config)
    : config_(std::move(config)),
      main_thread_(std::this_thread::get_id()),
      tray_(make_gtk_tray(config_, *this)),
      bridge_(config_.access_list) {}

GtkDesktop::~GtkDesktop() {
    windows_.clear();
    if (listen_source_) g_source_remove(listen_source_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
    if (loop_) g_main_loop_unref(loop_);
}

bool GtkDesktop::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

std::expected<void, std::string> GtkDesktop::post_to_main(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (loop_ended_) return std::unexpected(loop_gone());
    g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new Job{std::move(job)}, free_job);
    return {};
}

std::expected<void, std::string> GtkDesktop::run_on_main_and_wait(std::function<void()> job) {
    if (on_main_thread()) {
        job();
        return {};
    }
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(mutex_);
        if (loop_ended_) return std::unexpected(loop_gone());
        waiters_.insert(waiter);
        g_idle_add_full(
            G_PRIORITY_DEFAULT, run_job,
            new Job{[this, waiter, job = std::move(job)] {
                job();
                {
                    std::lock_guard lock(mutex_);
                    waiters_.erase(waiter);
                }
                std::lock_guard lock(waiter->mutex);
                waiter->done = waiter->ran = true;
                waiter->done_changed.notify_all();
            }},
            free_job);
    }
    std::unique_lock lock(waiter->mutex);
    waiter->done_changed.wait(lock, [&] { return waiter->done; });
    if (!waiter->ran) return std::unexpected(std::string("the event loop ended before the job ran"));
    return {};
}

std::expected<void, std::string> GtkDesktop::request_exit(int code) {
    return post_to_main([this, code] { raise_exit_request(code); });
}

std::expected<std::filesystem::path, std::string> GtkDesktop::app_data_dir() const {
    // The XDG rule: a relative $XDG_CONFIG_HOME is ignored.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::filesystem::path(config) / config_.identifier;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::filesystem::path(home) / ".config" / config_.identifier;
    return std::unexpected(std::string("no configuration folder: $XDG_CONFIG_HOME and $HOME are unset"));
}

void GtkDesktop::set_command_handler(std::function<void(CommandCall)> handler) {
    bridge_.set_command_handler(std::move(handler));
}

std::expected<void, std::string> GtkDesktop::emit(std::string_view name, std::string json_payload) {
    auto deliver = [this, name = std::string(name), payload = std::move(json_payload)] {
        for (auto& [label, window] : windows_) {
            for (std::uint64_t id : bridge_.listeners(label, name)) {
                json::Object line;
                line.emplace_back("kind", "emit");
                line.emplace_back("name", name);
                line.emplace_back("eventId", id);
                line.emplace_back("payload", payload);
                window->channel->send(message_line(std::move(line)));
            }
        }
    };
    if (on_main_thread()) {
        deliver();
        return {};
    }
    return post_to_main(std::move(deliver));
}

bool GtkDesktop::has_window(std::string_view label) const {
    // A window whose program has gone counts as gone, even before its end is handled.
    auto found = windows_.find(label);
    return found != windows_.end() && found->second->channel->open();
}

std::expected<void, std::string> GtkDesktop::create_window(const WindowSpec& spec,
                                                           std::function<void(WindowEvent)> on_event) {
    if (has_window(spec.label))
        return std::unexpected("a window labelled \"" + spec.label + "\" exists already");
    if (auto ending = windows_.find(spec.label); ending != windows_.end()) {
        // Its end is still queued: report it now, so the events keep their order.
        on_window_end(spec.label, ending->second->serial);
    }
    auto program = dashboard_program();
    if (!program) return std::unexpected(program.error());

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return std::unexpected(std::string("socketpair: ") + std::strerror(errno));
    const std::string channel_arg = "--channel=3";
    gchar* argv[] = {const_cast<gchar*>(program->c_str()), const_cast<gchar*>(channel_arg.c_str()),
                     nullptr};
    const gint source_fds[] = {ends[1]};
    const gint target_fds[] = {3};
    GPid pid = 0;
    GError* error = nullptr;
    const gboolean spawned = g_spawn_async_with_pipes_and_fds(
        nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, -1, -1, -1,
        source_fds, target_fds, 1, &pid, nullptr, nullptr, nullptr, &error);
    ::close(ends[1]);
    if (!spawned) {
        std::string text = error ? error->message : "cannot start the dashboard program";
        g_clear_error(&error);
        ::close(ends[0]);
        return std::unexpected(std::move(text));
    }
    live_children_.insert(pid);
    g_child_watch_add(
        pid,
        [](GPid child, gint, gpointer data) {
            static_cast<GtkDesktop*>(data)->live_children_.erase(child);
            g_spawn_close_pid(child);
        },
        this);

    static std::uint64_t next_serial = 1;
    auto window = std::make_unique<Window>();
    window->desktop = this;
    window->label = spec.label;
    window->serial = next_serial++;
    window->pid = pid;
    window->on_event = std::move(on_event);
    Window* raw = window.get();
    window->channel = std::make_unique<LineChannel>(
        ends[0],
        [this, raw](std::string line) {
            on_window_line(*raw, line);
            wipe_secret(line);  // a page request may carry a password
        },
        [this, label = spec.label, serial = window->serial] {
            // Not from inside the channel's own callback: the window owns it.
            (void)post_to_main([this, label, serial] { on_window_end(label, serial); });
        });

    json::Object open;
    open.emplace_back("kind", "open");
    open.emplace_back("label", spec.label);
    open.emplace_back("page", spec.page);
    open.emplace_back("title", spec.title);
    open.emplace_back("width", spec.width);
    open.emplace_back("height", spec.height);
    open.emplace_back("minWidth", spec.min_width);
    open.emplace_back("minHeight", spec.min_height);
    if (!config_.window_icon_png.empty()) {
        gchar* icon = g_base64_encode(reinterpret_cast<const guchar*>(config_.window_icon_png.data()),
                                      config_.window_icon_png.size());
        open.emplace_back("iconPng", std::string(icon));
        g_free(icon);
    }
    window->channel->send(message_line(std::move(open)));
    windows_.emplace(spec.label, std::move(window));
    return {};
}

std::expected<void, std::string> GtkDesktop::send_to_window(std::string_view label, std::string line) {
    auto found = windows_.find(label);
    if (found == windows_.end() || !found->second->channel->open())
        return std::unexpected("no window labelled \"" + std::string(label) + "\"");
    found->second->channel->send(line);
    return {};
}

std::expected<void, std::string> GtkDesktop::show_window(std::string_view label) {
    return send_to_window(label, R"({"kind":"show"})");
}

std::expected<void, std::string> GtkDesktop::unminimize_window(std::string_view label) {
    return send_to_window(label, R"({"kind":"unminimize"})");
}

std::expected<void, std::string> GtkDesktop::focus_window(std::string_view label) {
    return send_to_window(label, R"({"kind":"focus"})");
}

std::expected<void, std::string> GtkDesktop::destroy_window(std::string_view label) {
    if (!windows_.contains(label)) return std::unexpected("no window labelled \"" + std::string(label) + "\"");
    return post_to_main([this, label = std::string(label)] {
        auto found = windows_.find(label);
        if (found == windows_.end()) return;
        Window& window = *found->second;
        window.channel->send(R"({"kind":"close"})");
        // A program that does not end when asked is ended.
        if (!window.kill_timer) {
            window.kill_timer = g_timeout_add_seconds(
                kCloseGraceSeconds,
                [](gpointer data) -> gboolean {
                    auto* window = static_cast<Window*>(data);
                    window->kill_timer = 0;
                    window->desktop->end_child(window->pid, SIGKILL);
                    return G_SOURCE_REMOVE;
                },
                &window);
        }
    });
}

void GtkDesktop::on_window_line(Window& window, const std::string& line) {
    auto message = json::parse(line);
    if (!message || !message->is_object()) return;
    const std::string* kind = string_member(*message, "kind");
    if (!kind) return;
    const std::string* uri = string_member(*message, "uri");
    const bool local = uri && uri->starts_with(kPageOrigin);

    if (*kind == "page") {
        // A page loaded afresh starts without subscriptions.
        bridge_.forget_window(window.label);
        return;
    }
    if (*kind != "request") return;
    const auto id = count_member(*message, "id");
    const std::string* request = string_member(*message, "request");
    if (!id || !request) return;

    auto answer = [this, label = window.label, serial = window.serial,
                   id = *id](std::string reply) {
        auto deliver = [this, label, serial, id, reply = std::move(reply)] {
            auto found = windows_.find(label);
            if (found == windows_.end() || found->second->serial != serial) return;
            json::Object line;
            line.emplace_back("kind", "reply");
            line.emplace_back("id", id);
            line.emplace_back("reply", reply);
            found->second->channel->send(message_line(std::move(line)));
        };
        if (on_main_thread()) {
            deliver();
        } else {
            (void)post_to_main(std::move(deliver));
        }
    };
    bridge_.handle(window.label, local ? PageOrigin::Local : PageOrigin::Remote,
                   *request, std::move(answer));
}

void GtkDesktop::on_window_end(std::string label, std::uint64_t serial) {
    auto found = windows_.find(label);
    if (found == windows_.end() || found->second->serial != serial) return;
    std::unique_ptr<Window> window = std::move(found->second);
    windows_.erase(found);
    bridge_.forget_window(label);
    if (window->kill_timer) g_source_remove(window->kill_timer);
    // The program may still run (its socket was closed by a fault): make sure it ends.
    end_child(window->pid, SIGTERM);
    if (window->on_event) window->on_event(WindowEvent::Destroyed);
    if (windows_.empty()) raise_exit_request(std::nullopt);
}

void GtkDesktop::end_child(int pid, int signal_number) {
    // Only a child not yet reaped: its number could name another process by now.
    if (live_children_.contains(pid)) ::kill(pid, signal_number);
}

void GtkDesktop::raise_exit_request(std::optional<int> code) {
    ExitRequest request(code);
    RunEvent event{&request};
    if (on_run_event_) on_run_event_(event);
    if (request.prevented()) return;
    exit_code_ = code.value_or(0);
    if (loop_) g_main_loop_quit(loop_);
}

std::expected<bool, std::string> GtkDesktop::claim_single_instance(
    SecondInstance launch, std::function<void(SecondInstance)> on_second) {
    auto dir = instance_dir(config_.identifier);
    if (!dir) return std::unexpected(dir.error());
    auto claim = claim_instance(*dir, launch);
    if (!claim) return std::unexpected(claim.error());
    if (std::holds_alternative<HandedOver>(*claim)) return false;
    const auto& held = std::get<InstanceClaim>(*claim);
    lock_fd_ = held.lock_fd;
    listen_fd_ = held.listen_fd;
    on_second_ = std::move(on_second);

    listen_source_ = g_unix_fd_add(
        listen_fd_, G_IO_IN,
        [](gint fd, GIOCondition, gpointer data) -> gboolean {
            auto* self = static_cast<GtkDesktop*>(data);
            const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) return G_SOURCE_CONTINUE;
            if (!peer_is_same_user(peer)) {
                ::close(peer);
                return G_SOURCE_CONTINUE;
            }
            // One line per connection; the channel frees itself when it ends.
            auto* channel = new std::unique_ptr<LineChannel>();
            *channel = std::make_unique<LineChannel>(
                peer,
                [self, channel](std::string line) {
                    auto launch = parse_hand_over(line);
                    (*channel)->send("ok");
                    if (launch && self->on_second_) self->on_second_(std::move(*launch));
                },
                [self, channel] {
                    (void)self->post_to_main([channel] { delete channel; });
                });
            return G_SOURCE_CONTINUE;
        },
        this);
    return true;
}

std::expected<int, std::string> GtkDesktop::run(std::function<std::expected<void, std::string>()> setup,
                                                std::function<void(RunEvent&)> on_run_event) {
    on_run_event_ = std::move(on_run_event);
    loop_ = g_main_loop_new(nullptr, FALSE);
    std::optional<std::string> setup_error;
    (void)post_to_main([&] {
        if (auto done = setup(); !done) {
            setup_error = done.error();
            g_main_loop_quit(loop_);
            return;
        }
        RunEvent ready{RunEvent::Ready{}};
        if (on_run_event_) on_run_event_(ready);
    });
    g_main_loop_run(loop_);
    end_loop();
    if (setup_error) return std::unexpected(*setup_error);
    RunEvent exit{RunEvent::Exit{exit_code_}};
    if (on_run_event_) on_run_event_(exit);
    return exit_code_;
}

void GtkDesktop::end_loop() {
    std::set<std::shared_ptr<Waiter>> waiting;
    {
        std::lock_guard lock(mutex_);
        loop_ended_ = true;
        waiting.swap(waiters_);
    }
    for (const auto& waiter : waiting) {
        std::lock_guard lock(waiter->mutex);
        waiter->done = true;
        waiter->done_changed.notify_all();
    }
}

}  // namespace hw::gtk

namespace hw {

std::expected<std::shared_ptr<DesktopApp>, std::string> make_desktop(DesktopConfig config) {
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("cannot open the display (is $DISPLAY set?)"));
    g_set_prgname(config.identifier.c_str());
    g_set_application_name(config.product_name.c_str());
    return std::make_shared<gtk::GtkDesktop>(std::move(config));
}

}  // namespace hw
