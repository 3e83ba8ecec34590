/*
 * Runs the desktop side of the tray program: one main loop, a tray, and a helper process for each
 * window, spoken to in JSON lines. Requests from a window pass through the bridge to the command
 * handler, and answers and events travel back over the window's channel. Work that touches the
 * windows is brought to the main thread by posting jobs to the loop. A label can be used again, so
 * each window also has a serial number by which late callbacks recognise their own. Shutdown
 * starts in end_loop(), which ends the loop before the windows.
 */
#include "host/gtk/gtk_desktop.hpp"

#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/config.hpp"
#include "host/gtk/gtk_start.hpp"
#include "host/gtk/messages.hpp"
#include "host/gtk/single_instance.hpp"
#include "model/json_parse.hpp"
#include "model/json_write.hpp"
#include "model/secret_wipe.hpp"

namespace hw::gtk {

namespace {

// The dashboard program lies beside this program.
std::expected<std::string, std::string> dashboard_program() {
    // Follows the link to the running executable and swaps the file name, so a program in
    // /opt/x/bin looks for its helper in /opt/x/bin, whatever the working directory is.
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("cannot find this program: " + error.message());
    return (self.parent_path() / app::kDashboardProgram).string();
}

std::string no_window(std::string_view label) {
    return "no window labelled \"" + std::string(label) + "\"";
}

// A page only needs the newest state: older ones still queued are dropped.
constexpr std::string_view kLatestOnly = "state-changed";

}  // namespace

// One window as this program sees it. The label is its public name, while the serial tells it from
// an earlier window with the same label.
struct GtkDesktop::Window {
    std::string label;
    std::uint64_t serial = 0;
    std::function<void(WindowEvent)> on_event;
    std::unique_ptr<HelperProcess> helper;

    // Both conditions are needed: a channel that is still open here may already have had its last
    // input from the other side.
    bool open() const { return helper->channel().open() && !helper->channel().input_ended(); }
};

GtkDesktop::GtkDesktop(DesktopConfig config, GtkOptions options)
    : config_(std::move(config)),
      options_(std::move(options)),
      loop_(std::make_shared<MainLoop>()),
      tray_(make_gtk_tray(config_, *this)),
      bridge_(config_.access_list) {}

// Calls end_loop() again for an object whose run() was never called or did not finish. The lock is
// closed last, after the hand-over server is gone.
GtkDesktop::~GtkDesktop() {
    end_loop();
    // The tray's calls need the loop's thread check; it goes before the loop does.
    tray_.reset();
    hand_over_server_.reset();
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool GtkDesktop::on_main_thread() const { return loop_->on_main_thread(); }

std::size_t GtkDesktop::queued_jobs() const { return loop_->queued(); }

std::expected<void, std::string> GtkDesktop::post_to_main(std::function<void()> job) {
    return loop_->post(std::move(job));
}

std::expected<void, std::string> GtkDesktop::run_on_main_and_wait(std::function<void()> job) {
    return loop_->run_and_wait(std::move(job));
}

// Posted even from the main thread, so the exit handler does not run inside the caller. Success
// means the request was queued; the handler may still prevent the exit.
std::expected<void, std::string> GtkDesktop::request_exit(int code) {
    return post_to_main([this, code] { raise_exit_request(code); });
}

std::expected<std::filesystem::path, std::string> GtkDesktop::app_data_dir() const {
    // The XDG rule: a relative $XDG_CONFIG_HOME is ignored.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // With XDG_CONFIG_HOME set to /home/u/cfg the result is that folder plus the identifier. The
    // path is put together here, but no folder is created.
    if (config && config[0] == '/') return std::filesystem::path(config) / config_.identifier;
    const char* home = std::getenv("HOME");
    // With no usable XDG_CONFIG_HOME, a HOME of /home/u gives /home/u/.config plus the identifier.
    // A relative HOME is refused as well, since the result would depend on the working directory.
    if (home && home[0] == '/') return std::filesystem::path(home) / ".config" / config_.identifier;
    return std::unexpected(std::string("no configuration folder: $XDG_CONFIG_HOME and $HOME are unset"));
}

void GtkDesktop::set_command_handler(std::function<void(CommandCall)> handler) {
    bridge_.set_command_handler(std::move(handler));
}

// Sends one line per subscribed listener in each window. On the main thread that happens before
// the call returns; from other threads it is queued, and success then means queued.
std::expected<void, std::string> GtkDesktop::emit(std::string_view name, std::string json_payload) {
    // The name is copied because the view passed in may be gone by the time a posted job runs.
    auto deliver = [this, name = std::string(name), payload = std::move(json_payload)] {
        for (auto& [label, window] : windows_) {
            for (std::uint64_t id : bridge_.listeners(label, name)) {
                json::Object line;
                line.emplace_back("kind", "emit");
                line.emplace_back("name", name);
                line.emplace_back("eventId", id);
                line.emplace_back("payload", payload);
                if (name == kLatestOnly) {
                    // The key joins event name and listener, such as "state-changed 7". A newer
                    // state thus replaces a queued one for the same listener and leaves those for
                    // other listeners alone.
                    window->helper->channel().send_latest(name + " " + std::to_string(id),
                                                          message_line(std::move(line)));
                } else {
                    window->helper->channel().send(message_line(std::move(line)));
                }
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
    // The entry may stay in windows_ until the posted on_window_end() runs, so being found is not
    // enough.
    return found != windows_.end() && found->second->open();
}

// Counts helpers of current windows and those in departing_, whose windows are gone but whose
// processes may still be finishing.
std::size_t GtkDesktop::live_helpers() const {
    std::size_t live = 0;
    for (const auto& [label, window] : windows_) live += window->helper->exited() ? 0 : 1;
    for (const auto& [serial, helper] : departing_) live += helper->exited() ? 0 : 1;
    return live;
}

std::size_t GtkDesktop::queued_to_window(std::string_view label) const {
    auto found = windows_.find(label);
    return found == windows_.end() ? 0 : found->second->helper->channel().queued_bytes();
}

pid_t GtkDesktop::window_pid(std::string_view label) const {
    auto found = windows_.find(label);
    return found == windows_.end() ? 0 : found->second->helper->pid();
}

// Starts a helper, sends it the "open" line and records the window. Every failure returns before
// anything is added to windows_, so a failed call leaves no half-made entry.
std::expected<void, std::string> GtkDesktop::create_window(const WindowSpec& spec,
                                                           std::function<void(WindowEvent)> on_event) {
    // The kernel's parent-death signal follows the thread that starts the child.
    if (!on_main_thread()) return std::unexpected(std::string("windows are made on the main thread"));
    if (has_window(spec.label))
        return std::unexpected("a window labelled \"" + spec.label + "\" exists already");
    // The entry is there but its channel is over. The on_window_end() still queued for it later
    // finds another serial, or no entry, and does nothing.
    if (auto ending = windows_.find(spec.label); ending != windows_.end()) {
        // Its end is still queued: report it now, so the events keep their order.
        on_window_end(spec.label, ending->second->serial);
    }
    // The option lets a caller name another program; an empty one means the helper beside this
    // executable.
    std::string program = options_.helper_program;
    if (program.empty()) {
        auto beside = dashboard_program();
        if (!beside) return std::unexpected(beside.error());
        program = std::move(*beside);
    }

    const std::uint64_t serial = next_serial_++;
    // A copy, because the callbacks below keep the label for longer than the caller's spec has to
    // live.
    const std::string label = spec.label;
    // The callbacks run only while the helper lives, and this object owns it.
    auto started = HelperProcess::start(
        HelperProcess::Options{.program = std::move(program),
                               .args = {},
                               .close_grace = options_.close_grace,
                               .limits = options_.helper_limits},
        HelperProcess::Callbacks{
            .on_line =
                [this, label, serial](std::string line) {
                    on_window_line(label, serial, line);
                    wipe_secret(line);  // a page request may carry a password
                },
            // Not from inside the channel's own callback: the window owns it.
            .on_end = [this, label, serial] { (void)post_to_main([this, label, serial] { on_window_end(label, serial); }); },
            .on_exit = [this, serial](pid_t pid, int status) {
                (void)post_to_main([this, serial, pid, status] { on_helper_exit(serial, pid, status); });
            },
        });
    // Nothing has been stored yet, so an early return just hands on the error.
    if (!started) return std::unexpected(started.error());

    auto window = std::make_unique<Window>();
    window->label = label;
    window->serial = serial;
    window->on_event = std::move(on_event);
    window->helper = std::move(*started);

    // This must be the first line on the channel: the helper ignores show, focus and the other
    // window commands until it has handled "open".
    json::Object open;
    open.emplace_back("kind", "open");
    open.emplace_back("label", spec.label);
    open.emplace_back("page", spec.page);
    open.emplace_back("title", spec.title);
    open.emplace_back("width", spec.width);
    open.emplace_back("height", spec.height);
    open.emplace_back("minWidth", spec.min_width);
    open.emplace_back("minHeight", spec.min_height);
    // Set only while a later launch is being handled, so a window opened for that launch carries
    // the launch's startup id.
    if (!handed_startup_id_.empty()) open.emplace_back("startupId", handed_startup_id_);
    if (!config_.window_icon_png.empty()) {
        // JSON text cannot carry raw PNG bytes, so the icon goes as base64. GLib allocates the
        // encoded text, which is copied into the message and then freed.
        gchar* icon = g_base64_encode(reinterpret_cast<const guchar*>(config_.window_icon_png.data()),
                                      config_.window_icon_png.size());
        open.emplace_back("iconPng", std::string(icon));
        g_free(icon);
    }
    window->helper->channel().send(message_line(std::move(open)));
    windows_.emplace(label, std::move(window));
    return {};
}

// Shared by the show, unminimize and focus calls. Success means the line was given to the channel,
// not that the window has acted on it.
std::expected<void, std::string> GtkDesktop::send_to_window(std::string_view label, std::string line) {
    auto found = windows_.find(label);
    if (found == windows_.end() || !found->second->open()) return std::unexpected(no_window(label));
    found->second->helper->channel().send(line);
    return {};
}

std::expected<void, std::string> GtkDesktop::show_window(std::string_view label) {
    return send_to_window(label, R"({"kind":"show"})");
}

std::expected<void, std::string> GtkDesktop::unminimize_window(std::string_view label) {
    return send_to_window(label, R"({"kind":"unminimize"})");
}

std::expected<void, std::string> GtkDesktop::focus_window(std::string_view label) {
    json::Object focus;
    focus.emplace_back("kind", "focus");
    // Brought forward for a later launch: with its startup id, so that a desktop
    // that prevents focus stealing knows the user asked for it.
    if (!handed_startup_id_.empty()) focus.emplace_back("startupId", handed_startup_id_);
    return send_to_window(label, message_line(std::move(focus)));
}

// An unknown label is reported at once, but the closing itself is a posted job. The Destroyed
// event comes later, when the channel's end reaches on_window_end().
std::expected<void, std::string> GtkDesktop::destroy_window(std::string_view label) {
    if (!windows_.contains(label)) return std::unexpected(no_window(label));
    return post_to_main([this, label = std::string(label)] {
        // Looked up again because the window may have ended between the call and this job.
        auto found = windows_.find(label);
        if (found == windows_.end()) return;
        // A program that does not end when asked is ended after its grace.
        found->second->helper->ask_to_close(R"({"kind":"close"})");
    });
}

// Handles a line from a helper: "page" after each page load and "request" for a command. Anything
// malformed or of another kind is dropped without an answer.
void GtkDesktop::on_window_line(const std::string& label, std::uint64_t serial, const std::string& line) {
    auto message = json::parse(line);
    if (!message || !message->is_object()) return;
    const std::string* kind = string_member(*message, "kind");
    if (!kind) return;
    const std::string* uri = string_member(*message, "uri");
    // Judged by the address the helper reports for its view. A missing address counts as not
    // local.
    const bool local = uri && is_page_address(*uri);

    if (*kind == "page") {
        // A page loaded afresh starts without subscriptions.
        bridge_.forget_window(label);
        return;
    }
    if (*kind != "request") return;
    const auto id = count_member(*message, "id");
    const std::string* request = string_member(*message, "request");
    if (!id || !request) return;

    // Commands answer from any thread, maybe after this object is gone: the
    // answer holds the loop, whose end drops it.
    std::weak_ptr<MainLoop> loop = loop_;
    // The serial and the request id are kept with the answer, so it goes to the window that asked.
    // A window made later under the same label does not get it.
    auto answer = [this, loop, label, serial, id = *id](std::string reply) {
        auto deliver = [this, label, serial, id, reply = std::move(reply)] {
            auto found = windows_.find(label);
            if (found == windows_.end() || found->second->serial != serial) return;
            json::Object line;
            line.emplace_back("kind", "reply");
            line.emplace_back("id", id);
            line.emplace_back("reply", reply);
            found->second->helper->channel().send(message_line(std::move(line)));
        };
        // The loop is checked before anything touches this object. Without a loop the reply is
        // dropped. On the main thread it is delivered directly unless the loop has ended, and from
        // other threads it is posted.
        auto held = loop.lock();
        if (!held) return;
        if (held->on_main_thread()) {
            if (!held->ended()) deliver();
        } else {
            (void)held->post(std::move(deliver));
        }
    };
    // The origin goes along with the request text, so the bridge can treat a page from elsewhere
    // differently from the program's own.
    bridge_.handle(label, local ? PageOrigin::Local : PageOrigin::Remote, *request, std::move(answer));
}

// Reached from a posted job and also directly from create_window(). The serial check lets the
// first call do the work and turns a second one into nothing.
void GtkDesktop::on_window_end(std::string label, std::uint64_t serial) {
    auto found = windows_.find(label);
    if (found == windows_.end() || found->second->serial != serial) return;
    // Taken out of the map before the event is raised, so the handler sees the label as free and
    // may create a window under it.
    std::unique_ptr<Window> window = std::move(found->second);
    windows_.erase(found);
    bridge_.forget_window(label);
    // Its channel is over, which is how the program ends when its window goes;
    // it gets its grace to finish by itself and is reaped when it has.
    window->helper->let_end();
    // A process still running moves to departing_, where on_helper_exit() finds it by serial. One
    // that has already exited is released with the window at the end of this function.
    if (!window->helper->exited()) departing_.emplace(serial, std::move(window->helper));
    if (window->on_event) window->on_event(WindowEvent::Destroyed);
    // Checked after the event, so a handler that opens a new window in reply keeps the program
    // running. No code is passed, as nobody asked for a particular one.
    if (windows_.empty()) raise_exit_request(std::nullopt);
}

// Reports how a helper process ended and lets go of it. Exit status 0 is silent; a process killed
// by signal 9 is logged with "signal 9", and one that exited with 1 with "status 1".
void GtkDesktop::on_helper_exit(std::uint64_t serial, pid_t pid, int status) {
    if (options_.on_helper_exit) options_.on_helper_exit(pid, status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (WIFSIGNALED(status))
            std::fprintf(stderr, "[window] the dashboard program was ended by signal %d\n", WTERMSIG(status));
        else
            std::fprintf(stderr, "[window] the dashboard program ended with status %d\n", WEXITSTATUS(status));
    }
    // If the process ends before its window's end is handled, departing_ has no such serial yet
    // and this erases nothing.
    departing_.erase(serial);
}

// Asks the run handler whether the program may end. A prevented request leaves the loop running
// and exit_code_ untouched. Otherwise a code of 3 is kept as 3, and an absent one, from the last
// window closing, becomes 0.
void GtkDesktop::raise_exit_request(std::optional<int> code) {
    ExitRequest request(code);
    RunEvent event{&request};
    if (on_run_event_) on_run_event_(event);
    if (request.prevented()) return;
    exit_code_ = code.value_or(0);
    loop_->quit();
}

// Returns true when this process now holds the claim, and false when the launch was handed to the
// instance already running, in which case no server is set up here.
std::expected<bool, std::string> GtkDesktop::claim_single_instance(
    SecondInstance launch, std::function<void(SecondInstance)> on_second) {
    auto dir = instance_dir(config_.identifier);
    if (!dir) return std::unexpected(dir.error());
    // The id make_desktop() saved from the environment fills the gap when the caller gave none.
    if (launch.startup_id.empty()) launch.startup_id = options_.startup_id;
    auto claim = claim_instance(*dir, launch);
    if (!claim) return std::unexpected(claim.error());
    if (std::holds_alternative<HandedOver>(*claim)) return false;
    const auto& held = std::get<InstanceClaim>(*claim);
    // Kept open for as long as this object lives; the destructor closes it.
    lock_fd_ = held.lock_fd;
    on_second_ = std::move(on_second);
    hand_over_server_ = std::make_unique<HandOverServer>(
        held.listen_fd,
        HandOverServer::Options{.deadline = options_.hand_over_deadline,
                                .max_open = options_.max_hand_overs,
                                .listen_pause = options_.listen_pause},
        [this](SecondInstance launch) {
            if (!on_second_) return;
            // The id is in place just while on_second_ runs, so windows created or focused
            // directly by that callback carry it. Work the callback posts for later finds it empty
            // again.
            handed_startup_id_ = launch.startup_id;
            on_second_(std::move(launch));
            handed_startup_id_.clear();
        });
    return true;
}

// Runs setup as the first thing it queues, then the loop, and returns the exit code. Ready follows
// a successful setup, and Exit comes after the loop has ended and the windows are gone.
std::expected<int, std::string> GtkDesktop::run(std::function<std::expected<void, std::string>()> setup,
                                                std::function<void(RunEvent&)> on_run_event) {
    on_run_event_ = std::move(on_run_event);
    // The job below refers to this local. That holds because the loop runs and ends inside this
    // call, so the job cannot outlive it.
    std::optional<std::string> setup_error;
    (void)post_to_main([&] {
        if (auto done = setup(); !done) {
            // A failed setup skips Ready, stops the loop and makes run() return the error without
            // raising Exit.
            setup_error = done.error();
            loop_->quit();
            return;
        }
        RunEvent ready{RunEvent::Ready{}};
        if (on_run_event_) on_run_event_(ready);
    });
    loop_->run();
    end_loop();
    if (setup_error) return std::unexpected(*setup_error);
    RunEvent exit{RunEvent::Exit{exit_code_}};
    if (on_run_event_) on_run_event_(exit);
    return exit_code_;
}

// Called by run() and again by the destructor, when the containers are already empty. Clearing
// windows_ here bypasses on_window_end(), so no Destroyed events and no exit request come from it.
void GtkDesktop::end_loop() {
    // Jobs first: a queued job may point at a window or a hand-over.
    loop_->end();
    windows_.clear();
    departing_.clear();
    if (hand_over_server_) hand_over_server_->stop();
}

}  // namespace hw::gtk

namespace hw {

// Prepares GTK and the application's names, then builds the desktop. A display that cannot be
// opened is returned as an error before any desktop object exists.
std::expected<std::shared_ptr<DesktopApp>, std::string> make_desktop(DesktopConfig config) {
    // GTK takes the startup id out of the environment when it opens the display.
    gtk::GtkOptions options;
    // The first non-empty value wins, so DESKTOP_STARTUP_ID goes before XDG_ACTIVATION_TOKEN when
    // both are set. An empty variable counts as unset.
    for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
        const char* id = std::getenv(name);
        if (id && *id && options.startup_id.empty()) options.startup_id = id;
    }
    if (!gtk::start_gtk_without_gl())
        return std::unexpected(std::string("cannot open the display (is $DISPLAY set?)"));
    g_set_prgname(config.identifier.c_str());
    g_set_application_name(config.product_name.c_str());
    return std::make_shared<gtk::GtkDesktop>(std::move(config), std::move(options));
}

}  // namespace hw
