// The whole program for end-to-end tests: the test presence server on loopback,
// private configuration, runtime and home folders whose settings point at it,
// the real tray program started as a process, and a probe into its dashboard
// page that runs scripts there. Needs a display and a session bus with a
// secret store (the test script provides both).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/gtk/line_channel.hpp"
#include "model/json_value.hpp"
#include "test_server.hpp"

// Xlib's display, named without Xlib, whose macros clash with other headers.
struct _XDisplay;

namespace hw::e2e {

using namespace std::chrono_literals;

// One dashboard program's page, as the probe reaches it.
class PageProbe {
public:
    PageProbe(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
    ~PageProbe();
    PageProbe(const PageProbe&) = delete;
    PageProbe& operator=(const PageProbe&) = delete;

    // The dashboard program's process.
    pid_t pid() const { return pid_; }
    // Runs `body` as an async function in the page; its result as JSON.
    std::expected<json::Value, std::string> eval(const std::string& body,
                                                 std::chrono::milliseconds limit = 60s);
    // Evaluates `expression` until it is true (or the limit passes).
    bool wait_for(const std::string& expression, std::chrono::milliseconds limit = 60s);

private:
    int fd_;
    pid_t pid_;
    std::uint64_t next_id_ = 1;
    std::string input_;
};

class ProgramFixture {
public:
    ProgramFixture();
    ~ProgramFixture();

    test::TestServer& server() { return server_; }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path config_dir() const { return root_ / "config" / "app.hearthwick.desktop"; }
    // Leaves `who` signed in, token and all, in the session file the next launch reads.
    void sign_in_by_file(const test::TestServer::Account& who);

    // Starts one launch of the program, without the environment variables named in `unset`
    // and with the "NAME=value" entries of `set`; its pid.
    pid_t launch(const std::vector<std::string>& unset = {}, const std::vector<std::string>& set = {});
    // Waits for the process to end; its exit code (128 + signal when killed).
    std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit);
    bool running(pid_t pid);
    // The next dashboard program that opens its page.
    std::unique_ptr<PageProbe> next_page(std::chrono::milliseconds limit = 60s);
    // What the program wrote on standard error and output.
    std::string program_log() const;
    // A picture of the whole screen in artifacts/screenshots/ (when ImageMagick is there).
    void screenshot(const std::string& name) const;

private:
    test::TestServer server_;
    std::filesystem::path root_;
    int probe_listener_ = -1;
    std::vector<pid_t> launched_;  // not reaped yet
    std::vector<pid_t> groups_;    // every launch's process group
};

// A connection to the test display ($DISPLAY), waited for up to 30 s; null without one.
::_XDisplay* open_display();

// The GL libraries the process has mapped (libGL*, libEGL*, libLLVM*, libgallium*, *_dri.so),
// by file name, each once.
std::vector<std::string> gl_libraries(pid_t pid);

// Polls `done` every `every` until it holds; false once `limit` has passed without it.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s,
                std::chrono::milliseconds every = 50ms);

// The page's own bridge transport: a request to the host, its reply object.
std::string host_request(const std::string& request_json);

}  // namespace hw::e2e
