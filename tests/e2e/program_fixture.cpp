/*
 * Builds a private world for one test and a channel into the program's page. The constructor
 * writes the settings and opens a listening Unix socket, whose path launch() passes on in the
 * environment; a dashboard connects there and sends a hello line with its pid, which next_page()
 * turns into a PageProbe. From then on both sides exchange one JSON object per line, matched by
 * id. Started processes are tracked twice, by pid until wait_exit() reaps them and by process
 * group until the destructor kills what is left.
 */
#include "program_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "model/json_parse.hpp"
#include "model/json_write.hpp"
#include "store/settings.hpp"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "platform/linux/x11_test_support.hpp"

extern char** environ;

namespace hw::e2e {

namespace {

// Returns the next line without its newline and keeps the surplus in the buffer: from "a\nb" it
// returns "a" and leaves "b". Calls for one descriptor must therefore share one buffer. Timeout,
// end of stream and read errors all give nullopt.
std::optional<std::string> read_line(int fd, std::string& buffer, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto nl = buffer.find('\n'); nl != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // Also keeps a negative timeout from poll(), which would take it as "wait for ever".
        if (left.count() <= 0) return std::nullopt;
        pollfd waiting{fd, POLLIN, 0};
        // A timeout or an interrupted call goes back to the deadline check above, which decides
        // whether to stop.
        if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[65536];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace

Display* open_display() { return testing_support::open_test_display(); }

namespace {

// The display is shared by every test of the run: without this, a long run would pass the
// program's idle rule and see its user go idle.
void reset_display_idle_time() {
    Display* display = open_display();
    if (!display) return;  // the launch itself reports the missing display
    XResetScreenSaver(display);
    // Xlib queues requests; this waits until the server has handled the reset, so the idle time is
    // back before the constructor goes on.
    XSync(display, False);
    XCloseDisplay(display);
}

}  // namespace

// The probe owns the descriptor, which is why it cannot be copied: two copies would close it
// twice.
PageProbe::~PageProbe() { ::close(fd_); }

// Sends the script with a fresh id and reads lines until the reply with that id arrives. The error
// is the page's own message when the script failed, or a text from here when the connection or the
// answer did.
std::expected<json::Value, std::string> PageProbe::eval(const std::string& body,
                                                        std::chrono::milliseconds limit) {
    const std::uint64_t id = next_id_++;
    json::Object request;
    request.emplace_back("id", id);
    request.emplace_back("script", body);
    const std::string line = json::write_compact(json::Value(std::move(request))) + "\n";
    // MSG_NOSIGNAL turns a write to a dead dashboard into an error return; otherwise SIGPIPE would
    // end the whole test process.
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return std::unexpected(std::string("the probe is gone"));
    for (;;) {
        auto reply_line = read_line(fd_, input_, limit);
        if (!reply_line) return std::unexpected(std::string("no answer from the page"));
        auto reply = json::parse(*reply_line);
        if (!reply || !reply->is_object()) continue;
        const json::Value* reply_id = reply->find("id");
        // Skips late answers: if request 3 timed out, its reply may arrive while request 4 is
        // waiting and must not be taken for it.
        if (!reply_id || !reply_id->is_int64() || static_cast<std::uint64_t>(reply_id->as_int64()) != id) continue;
        if (!reply->find("ok")->as_bool()) return std::unexpected(reply->find("error")->as_string());
        // The script's result travels as JSON text inside a string field, hence the second parse.
        auto value = json::parse(reply->find("json")->as_string());
        if (!value) return std::unexpected(value.error());
        return std::move(*value);
    }
}

// An eval() error counts as "not yet", so an expression may throw while the page is still loading
// and is simply tried again.
bool PageProbe::wait_for(const std::string& expression, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        // Boolean() lets the expression yield anything truthy, such as an element. The 15 s cap
        // keeps one unanswered script from using up the default limit of 60 s.
        auto value = eval("return Boolean(" + expression + ");", 15s);
        if (value && value->is_bool() && value->as_bool()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

std::vector<std::string> gl_libraries(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> found;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.rfind('/');
        // Anonymous mappings and entries such as [heap] have no path and so no slash.
        if (slash == std::string::npos) continue;
        const std::string name = line.substr(slash + 1);
        const bool gl = name.starts_with("libGL") || name.starts_with("libEGL") || name.starts_with("libLLVM") ||
                        name.starts_with("libgallium") || name.find("_dri.so") != std::string::npos;
        // A library is usually mapped in several segments, each with its own line, so repeats are
        // dropped.
        if (gl && std::find(found.begin(), found.end(), name) == found.end()) found.push_back(name);
    }
    return found;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds every) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(every);
    }
    // One last check catches a condition that came true during the final sleep, and makes sure
    // that a zero limit still tests once.
    return done();
}

// The JSON is pasted in as a JavaScript object literal, so the handler receives an object, while
// its answer is text to be parsed. The await works only inside an async body, such as the one
// eval() provides.
std::string host_request(const std::string& request_json) {
    return "JSON.parse(await window.webkit.messageHandlers.hw.postMessage(" + request_json + "))";
}

ProgramFixture::ProgramFixture() {
    reset_display_idle_time();
    // Short: the runtime folder holds Unix sockets, whose paths are limited.
    char root_template[] = "/tmp/hw-e2e-XXXXXX";
    // mkdtemp() writes the chosen name over the X's, so the template has to be a writable array.
    if (!::mkdtemp(root_template)) ADD_FAILURE() << "no test folder: " << std::strerror(errno);
    root_ = root_template;
    for (const char* dir : {"config", "run", "home"}) std::filesystem::create_directories(root_ / dir);
    // A runtime folder is expected to be open to its owner only, whatever the umask left on it.
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);

    LocalSettings settings;
    // Members are constructed before this body runs, so the server already has its address.
    settings.serverUrl = server_.url();
    settings.deviceId = "e2e-device";
    if (auto saved = save_settings(config_dir(), settings); !saved) ADD_FAILURE() << "settings not saved";

    // Close-on-exec keeps the launched programs from inheriting the listener.
    probe_listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (root_ / "probe.sock").string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Listening starts before any launch, so a dashboard that connects early waits in the backlog
    // until next_page() accepts it.
    if (::bind(probe_listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(probe_listener_, 4) != 0)
        ADD_FAILURE() << "probe socket: " << std::strerror(errno);
}

ProgramFixture::~ProgramFixture() {
    // Each launch leads a process group of its own: this ends its dashboards and their web
    // processes too, so nothing a test started goes on using the machine during the next.
    for (pid_t group : groups_) ::kill(-group, SIGKILL);
    // Comes after the kill, so these blocking waits end; pids that wait_exit() reaped are no
    // longer in the list.
    for (pid_t pid : launched_) ::waitpid(pid, nullptr, 0);
    ::close(probe_listener_);
    // The log lies in the folder removed below, so it has to be printed first.
    if (::testing::Test::HasFailure()) std::fprintf(stderr, "program log:\n%s\n", program_log().c_str());
    std::error_code ignored;
    // The overload with an error code does not report failures by throwing, which would be fatal
    // in a destructor.
    std::filesystem::remove_all(root_, ignored);
}

// Builds the child's environment from this process's own, with the fixture's folders in place of
// the inherited ones. A name in unset drops the fixture's folder value too, and entries of set
// replace inherited ones.
pid_t ProgramFixture::launch(const std::vector<std::string>& unset, const std::vector<std::string>& set) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text = *entry;
        const bool dropped = std::any_of(unset.begin(), unset.end(), [&](const std::string& name) {
            // The added "=" makes the match exact: HOME does not drop a variable called HOMEPAGE.
            return text.starts_with(name + "=");
        }) || std::any_of(set.begin(), set.end(), [&](const std::string& given) {
            return text.starts_with(given.substr(0, given.find('=')) + "=");
        });
        if (dropped) continue;
        // Inherited values must go, because private ones are added below and a name listed twice
        // would leave it open which one the program sees.
        if (text.starts_with("XDG_CONFIG_HOME=") || text.starts_with("XDG_RUNTIME_DIR=") ||
            text.starts_with("HOME=") || text.starts_with("HW_DASHBOARD_PROBE=") ||
            text.starts_with("XDG_CACHE_HOME="))
            continue;
        variables.emplace_back(text);
    }
    auto keep = [&](const std::string& name, const std::string& value) {
        if (std::find(unset.begin(), unset.end(), name) == unset.end()) variables.push_back(name + "=" + value);
    };
    keep("XDG_CONFIG_HOME", (root_ / "config").string());
    keep("XDG_RUNTIME_DIR", (root_ / "run").string());
    keep("HOME", (root_ / "home").string());
    variables.push_back("HW_DASHBOARD_PROBE=" + (root_ / "probe.sock").string());
    variables.insert(variables.end(), set.begin(), set.end());
    std::vector<char*> envp;
    // These pointers lead into the strings of variables, which must not change or grow until the
    // spawn is done.
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (root_ / "program.log").string();
    // Appending lets several launches in one test share the log without overwriting each other.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Has to follow the open, since it copies descriptor 1 as it then stands.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which is why the pid is stored in
    // groups_ below.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Another build's copy of the folder may stand in, for figures before and after a change.
    const char* other = std::getenv("HW_E2E_PROGRAM");
    std::string program = other && *other ? other : HW_E2E_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    // The error number is the return value; errno is not used.
    const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(error);
        return -1;
    }
    launched_.push_back(pid);
    // Kept even after the pid is reaped, because dashboards in the group can outlive the process
    // that led it.
    groups_.push_back(pid);
    return pid;
}

// Reaps the process, so its exit code can be had only once. Nullopt means that the limit passed or
// that the pid is not a child left to wait for.
std::optional<int> ProgramFixture::wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            std::erase(launched_, pid);
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            // For example, SIGKILL is 9 and gives 137.
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        }
        if (done < 0 || std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

// Call it before launch(), and only when the configuration folder exists. The temporary stream
// closes at the end of its statement, so the file is complete on return.
void ProgramFixture::sign_in_by_file(const test::TestServer::Account& who) {
    json::Object session;
    session.emplace_back("server", server_.url());
    session.emplace_back("username", who.username);
    session.emplace_back("user_id", who.id);
    session.emplace_back("token", who.token);
    std::ofstream(config_dir() / "session.json") << json::write_compact(json::Value(std::move(session)));
}

bool ProgramFixture::running(pid_t pid) {
    int status = 0;
    // Zero means a child that has not ended. If it has ended, this call reaps it and the exit code
    // is lost to a later wait_exit().
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

std::unique_ptr<PageProbe> ProgramFixture::next_page(std::chrono::milliseconds limit) {
    pollfd waiting{probe_listener_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(limit.count())) <= 0) return nullptr;
    const int fd = ::accept4(probe_listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    std::string buffer;
    auto hello = read_line(fd, buffer, 30s);
    auto parsed = hello ? json::parse(*hello) : std::unexpected(std::string("no hello"));
    // No probe owns the descriptor yet, so a missing or unreadable hello has to close it here.
    if (!parsed || !parsed->find("hello")) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<PageProbe>(fd, static_cast<pid_t>(parsed->find("hello")->as_int64()));
}

std::string ProgramFixture::program_log() const {
    std::ifstream in(root_ / "program.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Best effort: without the tool, or when it fails, a note is printed and the test goes on. The
// name stands inside single quotes in a shell command, so it must not contain one.
void ProgramFixture::screenshot(const std::string& name) const {
    std::filesystem::create_directories(HW_ARTIFACTS_DIR);
    const std::string command = "command -v import >/dev/null && import -window root '" +
                                std::string(HW_ARTIFACTS_DIR) + "/" + name + ".png' 2>/dev/null";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "no screenshot %s\n", name.c_str());
}

}  // namespace hw::e2e
