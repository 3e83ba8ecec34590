// The dashboard program as the end-to-end tests build it: the real window and
// page, plus a probe that connects to $HW_DASHBOARD_PROBE once the web view
// exists and runs the scripts the test sends in the page, answering their
// results as JSON. Only the tests build this program.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "dashboard/dashboard_window.hpp"
#include "host/gtk/line_channel.hpp"
#include "host/gtk/messages.hpp"
#include "model/json_parse.hpp"
#include "model/secret_wipe.hpp"

namespace {

// Both members stay empty until connect_probe succeeds. The view is borrowed, not owned.
struct Probe {
    std::unique_ptr<hw::gtk::LineChannel> channel;
    WebKitWebView* view = nullptr;
};

// Carries a request's id through the C callback, so that the reply can be matched to its script.
// One is allocated for each call.
struct Pending {
    Probe* probe;
    std::uint64_t id;
};

// The result travels as JSON text inside a string member, so the receiver parses twice: a script
// returning 5 gives json "5". On failure the member is called error and holds a plain message.
void answer(Probe& probe, std::uint64_t id, bool ok, std::string text) {
    hw::json::Object reply;
    reply.emplace_back("id", id);
    reply.emplace_back("ok", ok);
    reply.emplace_back(ok ? "json" : "error", std::move(text));
    probe.channel->send(hw::gtk::message_line(std::move(reply)));
}

void run_script(Probe& probe, const std::string& line) {
    auto message = hw::json::parse(line);
    if (!message || !message->is_object()) return;
    auto id = hw::gtk::count_member(*message, "id");
    const std::string* script = hw::gtk::string_member(*message, "script");
    // Without an id no reply could be matched, so a malformed message is dropped in silence.
    if (!id || !script) return;
    // The script is the body of an async function: it needs a return to give a value, and a
    // promise it returns is awaited. Replies are sent on completion, so they may come in another
    // order than the requests.
    webkit_web_view_call_async_javascript_function(
        probe.view, script->c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            // Takes ownership back from the raw pointer, so both ways out free it.
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (!value) {
                answer(*pending->probe, pending->id, false, error ? error->message : "failed");
                g_clear_error(&error);
                return;
            }
            // JSON has no undefined, so the receiver sees null for it, the same as for a real
            // null.
            gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            answer(*pending->probe, pending->id, true, json ? json : "null");
            g_free(json);
            g_object_unref(value);
        },
        new Pending{&probe, *id});
}

void connect_probe(Probe& probe, WebKitWebView* view) {
    const char* path = std::getenv("HW_DASHBOARD_PROBE");
    // Without the variable the window runs as usual, with no probe.
    if (!path) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and its last byte is left alone, so the path stays terminated.
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("probe connect");
        ::close(fd);
        return;
    }
    // Set before the channel exists, because a script arriving on the channel uses the view at
    // once.
    probe.view = view;
    probe.channel = std::make_unique<hw::gtk::LineChannel>(
        fd,
        [&probe](std::string line) {
            run_script(probe, line);
            hw::wipe_secret(line);  // the tests' scripts carry their passwords too
        },
        [] {});
    // Tells the other end which process it is talking to.
    probe.channel->send("{\"hello\":" + std::to_string(::getpid()) + "}");
}

}  // namespace

// A signal that ends this program is noted in signals.log beside the probe's
// socket before it takes effect, so that a test can tell who ended it.
int signals_log = -1;

// Uses only calls allowed in a signal handler and a buffer on the stack. The digits at 7 and 8 are
// overwritten, so SIGTERM, 15, gives "signal 15". Raising the signal again under its default
// action lets the parent still see a death by that signal.
void note_and_end(int signal_number) {
    char line[] = "signal 00\n";
    line[7] = static_cast<char>('0' + signal_number / 10);
    line[8] = static_cast<char>('0' + signal_number % 10);
    if (signals_log >= 0) (void)!::write(signals_log, line, sizeof line - 1);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void note_signals() {
    const char* probe = std::getenv("HW_DASHBOARD_PROBE");
    if (!probe) return;
    std::string path = probe;
    // Keeps the directory part: /tmp/a/probe gives /tmp/a/signals.log. With no slash, npos + 1
    // wraps to 0 and the log lands in the working directory.
    path = path.substr(0, path.rfind('/') + 1) + "signals.log";
    // Opened ahead of time, so the handler only has to write.
    signals_log = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) ::signal(signal_number, note_and_end);
}

int main(int argc, char** argv) {
    note_signals();
    int fd = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // 10 is the length of "--channel=". If the option is repeated, the last one counts.
        if (arg.starts_with("--channel=")) fd = std::atoi(argv[i] + 10);
    }
    if (fd < 0 || !gtk_init_check(&argc, &argv)) return 2;
    g_set_prgname("hearthwick");
    // Declared before the window, so it is destroyed after it; the window's listener holds a
    // reference to it.
    Probe probe;
    hw::dashboard::DashboardWindow window(fd);
    window.set_view_listener([&probe](WebKitWebView* view) { connect_probe(probe, view); });
    return window.run();
}
