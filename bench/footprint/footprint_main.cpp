// The program's footprint beside the bare tray process, in one session, on a
// fresh display (no GTK program before it) and on a warmed-up one: memory 5 s
// after start, after 60 s idle, with the dashboard open and closed again; launch
// to first paint; a second launch ("Open") to the People tab painted with 1,000
// people; wake-ups over 60 s idle. Run it through bench/footprint/run (private
// bus, keyring, Xvfb).
#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "model/json_write.hpp"
#include "program_fixture.hpp"
#include "store/secret_service_store.hpp"
#include "store/session.hpp"

// Last: Xlib defines macros (None, Bool, Status) that clash with C++ headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include "platform/linux/x11_test_support.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Friends of the measured account (the menu holds a line for each): 1000 by default.
int kPeople = 1000;
constexpr auto kIdle = 60s;
constexpr auto kSettle = 5s;

// Wall-clock milliseconds since the epoch: the page's performance.timeOrigin is on the same clock.
double wall_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// Thrown up to main, so that the fixtures end every process they started.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string comm_of(const fs::path& dir) {
    std::string name = read_text(dir / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

std::optional<pid_t> parent_of(pid_t pid) {
    const std::string stat = read_text(fs::path("/proc") / std::to_string(pid) / "stat");
    // The name in parentheses may hold spaces: the fields after it start at the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (!(rest >> state >> parent)) return std::nullopt;
    return parent;
}

// The process and everything below it (the dashboard program, its WebKit processes, their sandbox).
std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (auto parent = parent_of(pid)) children[*parent].push_back(pid);
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (pid_t child : children[tree[i]]) tree.push_back(child);
    return tree;
}

struct Memory {
    long rss_kb = 0;
    long private_dirty_kb = 0;
    std::string processes;             // "name rss/private_dirty" for each process
    std::vector<std::string> root_gl;  // the GL libraries the first process maps
};

long rollup_field(const std::string& text, const std::string& field) {
    const auto at = text.find("\n" + field + ":");
    if (at == std::string::npos) return 0;
    return std::atol(text.c_str() + at + field.size() + 2);
}

Memory memory_of(pid_t root, bool with_children) {
    Memory total;
    const std::vector<pid_t> pids = with_children ? process_tree(root) : std::vector<pid_t>{root};
    for (pid_t pid : pids) {
        const fs::path dir = fs::path("/proc") / std::to_string(pid);
        const std::string text = "\n" + read_text(dir / "smaps_rollup");
        const long rss = rollup_field(text, "Rss");
        const long dirty = rollup_field(text, "Private_Dirty");
        total.rss_kb += rss;
        total.private_dirty_kb += dirty;
        // Mesa's GL (with LLVM) is mapped when GTK had to probe GL visuals itself.
        const std::vector<std::string> gl = hw::e2e::gl_libraries(pid);
        if (pid == root) total.root_gl = gl;
        total.processes += " " + comm_of(dir) + "(" + std::to_string(pid) + ") " + std::to_string(rss / 1024) +
                           "/" + std::to_string(dirty / 1024) + " MB" +
                           (gl.empty() ? "" : " +GL:" + std::to_string(gl.size())) + ";";
    }
    return total;
}

// Voluntary context switches of every thread, keyed by "tid name".
std::map<std::string, long> switches_of(pid_t pid) {
    std::map<std::string, long> threads;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task")) {
        const std::string text = "\n" + read_text(task.path() / "status");
        threads[task.path().filename().string() + " " + comm_of(task.path())] =
            rollup_field(text, "voluntary_ctxt_switches");
    }
    return threads;
}

// Samples every thread's count each second, so that threads which end or start during the
// watch are counted too, and says at which seconds the process woke.
class WakeupWatch {
public:
    explicit WakeupWatch(pid_t pid) : pid_(pid), first_(switches_of(pid)), last_(first_) {}

    void sample(int second) {
        auto now = switches_of(pid_);
        std::string line;
        for (const auto& [thread, count] : now) {
            auto before = last_.find(thread);
            const long delta = count - (before == last_.end() ? 0 : before->second);
            if (delta > 0) line += " " + thread + " +" + std::to_string(delta) + ";";
        }
        if (!line.empty()) timeline_ += "    " + std::to_string(second) + " s:" + line + "\n";
        for (auto& [thread, count] : now) last_[thread] = count;
    }

    long total() const {
        long sum = 0;
        for (const auto& [thread, count] : last_) {
            auto before = first_.find(thread);
            sum += count - (before == first_.end() ? 0 : before->second);
        }
        return sum;
    }
    std::string per_thread() const {
        std::string text;
        for (const auto& [thread, count] : last_) {
            auto before = first_.find(thread);
            const long delta = count - (before == first_.end() ? 0 : before->second);
            if (delta > 0) text += " " + thread + ":" + std::to_string(delta);
        }
        return text;
    }
    const std::string& timeline() const { return timeline_; }

private:
    pid_t pid_;
    std::map<std::string, long> first_;
    std::map<std::string, long> last_;
    std::string timeline_;
};

// Top-level windows as the X server creates them, with the instant each was created and mapped.
class WindowWatch {
public:
    WindowWatch() {
        // Windows come and go while the bench asks about them: a gone one is simply skipped.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        display_ = XOpenDisplay(nullptr);
        query_ = XOpenDisplay(nullptr);
        if (!display_ || !query_) fail("no X display");
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
        thread_ = std::thread([this] { watch(); });
    }
    ~WindowWatch() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(display_);
        XCloseDisplay(query_);
    }

    struct Seen {
        Window window = 0;
        double created_ms = 0;
        double mapped_ms = 0;
    };

    // The dashboard's top-level window of the given process, once it is mapped.
    std::optional<Seen> dashboard_of(pid_t pid, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            std::vector<Seen> seen;
            {
                std::lock_guard lock(mutex_);
                seen = seen_;
            }
            for (const Seen& window : seen)
                if (window.mapped_ms > 0 && window_pid(window.window) == pid && role(window.window) == "dashboard")
                    return window;
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    // Makes the display look as if no GTK program had used it: the next one probes GL.
    void root_forget(const char* name) {
        XDeleteProperty(query_, DefaultRootWindow(query_), XInternAtom(query_, name, False));
        XSync(query_, False);
    }

    // Whether the root window carries the property (GTK's cached GL visuals, for one).
    bool root_has(const char* name) {
        Atom type = 0;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(query_, DefaultRootWindow(query_), XInternAtom(query_, name, False), 0,
                                              1, False, AnyPropertyType, &type, &format, &count, &after,
                                              &data) == Success &&
                           type != 0;
        if (data) XFree(data);
        return found;
    }

    // What the window manager's close button sends.
    void close(Window window) { hw::testing_support::ask_to_close(query_, window); }

private:
    void watch() {
        pollfd waiting{ConnectionNumber(display_), POLLIN, 0};
        while (!stop_) {
            if (XPending(display_) == 0) {
                ::poll(&waiting, 1, 50);
                continue;
            }
            XEvent event;
            XNextEvent(display_, &event);
            const double now = wall_ms();
            std::lock_guard lock(mutex_);
            if (event.type == CreateNotify) {
                seen_.push_back({event.xcreatewindow.window, now, 0});
            } else if (event.type == DestroyNotify) {
                // The server hands a gone client's window numbers to the next one.
                std::erase_if(seen_, [&](const Seen& w) { return w.window == event.xdestroywindow.window; });
            } else if (event.type == MapNotify) {
                for (Seen& window : seen_)
                    if (window.window == event.xmap.window && window.mapped_ms == 0) window.mapped_ms = now;
            }
        }
    }

    std::optional<unsigned long> cardinal(Window window, const char* name) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        std::optional<unsigned long> value;
        if (XGetWindowProperty(query_, window, XInternAtom(query_, name, False), 0, 1, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data) == Success &&
            data && count == 1 && format == 32)
            value = *reinterpret_cast<unsigned long*>(data);
        if (data) XFree(data);
        return value;
    }
    std::optional<pid_t> window_pid(Window window) {
        auto value = cardinal(window, "_NET_WM_PID");
        if (!value) return std::nullopt;
        return static_cast<pid_t>(*value);
    }
    std::string role(Window window) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        std::string text;
        if (XGetWindowProperty(query_, window, XInternAtom(query_, "WM_WINDOW_ROLE", False), 0, 64, False,
                               XA_STRING, &type, &format, &count, &after, &data) == Success &&
            data)
            text.assign(reinterpret_cast<char*>(data), count);
        if (data) XFree(data);
        return text;
    }

    Display* display_ = nullptr;
    Display* query_ = nullptr;  // properties and the close message, from the bench's own thread
    std::thread thread_;
    std::atomic<bool> stop_ = false;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

// Installed in the page as early as the probe reaches it: for each count, the instant the
// selector first matches that many elements, the next animation frame (just before that frame
// is painted) and the first task after it (the frame is painted by then). Answers the first.
std::string paint_watch_script(const std::string& selector, const std::vector<int>& counts) {
    std::string list;
    for (int count : counts) list += (list.empty() ? "" : ",") + std::to_string(count);
    return R"(
      if (location.protocol !== 'hearthwick:') return { ready: false };
      const counts = [)" + list + R"(];
      const matched = () => document.querySelectorAll(')" + selector + R"(').length;
      if (!window.__bench) {
        // The longest wait between two frames until the last watch is painted.
        const gaps = window.__benchGaps = { longest: 0, last: performance.now() };
        const frame = (now) => {
          gaps.longest = Math.max(gaps.longest, now - gaps.last);
          gaps.last = now;
          if (Object.values(window.__bench).some((b) => b.painted === null)) requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      }
      window.__bench ??= {};
      for (const count of counts) {
        if (window.__bench[count]) continue;
        const b = window.__bench[count] = { installed: performance.now(), found: null, frame: null, painted: null,
                                            already: matched() };
        const check = () => {
          if (b.found !== null || matched() < count) return;
          b.found = performance.now();
          watcher.disconnect();
          requestAnimationFrame(() => { b.frame = performance.now(); setTimeout(() => { b.painted = performance.now(); }, 0); });
        };
        const watcher = new MutationObserver(check);
        watcher.observe(document, { childList: true, subtree: true });
        check();
      }
      const paint = {};
      for (const entry of performance.getEntriesByType('paint')) paint[entry.name] = entry.startTime;
      return { ready: true, origin: performance.timeOrigin, bench: window.__bench[counts[0]], paint,
               hash: location.hash, longestGap: window.__benchGaps.longest };)";
}

struct PagePaint {
    double origin_ms = 0;       // navigation start, wall clock
    double found_ms = 0;        // the elements exist
    double frame_ms = 0;        // the animation frame after that
    double painted_ms = 0;      // the first task after that frame
    std::optional<double> first_contentful_paint_ms;
    bool late = false;          // the elements were there before the watch was installed
    double longest_gap_ms = 0;  // between two frames, from the watch's start until then
};

// Waits for the first count; the watches for the others start at the same time.
PagePaint watch_paint(hw::e2e::PageProbe& page, const std::string& selector, const std::vector<int>& counts) {
    const int count = counts.front();
    const std::string script = paint_watch_script(selector, counts);
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
        auto value = page.eval(script, 5s);
        if (!value || !value->is_object() || !value->find("ready")->as_bool()) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        const hw::json::Value& bench = *value->find("bench");
        if (!bench.find("painted")->is_null()) {
            auto number = [](const hw::json::Value& v) {
                return v.is_double() ? v.as_double() : v.is_uint64() ? double(v.as_uint64()) : double(v.as_int64());
            };
            PagePaint result;
            result.origin_ms = number(*value->find("origin"));
            result.found_ms = result.origin_ms + number(*bench.find("found"));
            result.frame_ms = result.origin_ms + number(*bench.find("frame"));
            result.painted_ms = result.origin_ms + number(*bench.find("painted"));
            result.late = number(*bench.find("already")) >= count;
            result.longest_gap_ms = number(*value->find("longestGap"));
            if (const auto* fcp = value->find("paint")->find("first-contentful-paint"))
                result.first_contentful_paint_ms = result.origin_ms + number(*fcp);
            return result;
        }
        std::this_thread::sleep_for(2ms);
    }
    fail("the page never painted " + selector);
}

// With the "NAME=value" entries of `extra` added to the bench's environment.
pid_t spawn(const std::string& program, const std::string& log, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> variables(extra);
    for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) fail("cannot start " + program);
    return pid;
}

void wait_gone(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        // A zombie still has its /proc entry but no memory: count it as gone.
        const std::string stat = read_text(fs::path("/proc") / std::to_string(pid) / "stat");
        const auto close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z')) return;
        std::this_thread::sleep_for(10ms);
    }
    fail("process " + std::to_string(pid) + " did not end");
}

std::string mb(long kb) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", kb / 1024.0);
    return text;
}

std::string ms(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

void print_memory(const char* label, const Memory& memory) {
    std::printf("%-44s RSS %7s MB  Private_Dirty %6s MB  [%s ]\n", label, mb(memory.rss_kb).c_str(),
                mb(memory.private_dirty_kb).c_str(), memory.processes.c_str());
}

// Launch to the first paint of the dashboard a signed-out start opens by itself (the welcome page).
// Answers window creation to the heading painted: the baseline for the People tab's paint.
double first_paint(WindowWatch& windows) {
    hw::e2e::ProgramFixture fixture;
    const double launched = wall_ms();
    const pid_t program = fixture.launch();
    auto page = fixture.next_page(30s);
    if (!page) fail("no dashboard at a signed-out start:\n" + fixture.program_log());
    const PagePaint paint = watch_paint(*page, "h1", {1});
    auto window = windows.dashboard_of(page->pid(), 10s);
    std::printf("\n== launch, signed out: the dashboard opens at #/welcome ==\n");
    if (window) std::printf("launch -> window created              %6s ms\n", ms(window->created_ms - launched).c_str());
    std::printf("launch -> page navigation start        %6s ms\n", ms(paint.origin_ms - launched).c_str());
    if (paint.first_contentful_paint_ms)
        std::printf("launch -> first contentful paint       %6s ms\n",
                    ms(*paint.first_contentful_paint_ms - launched).c_str());
    std::printf("launch -> welcome heading painted      %6s ms%s\n", ms(paint.painted_ms - launched).c_str(),
                paint.late ? " (heading there before the watch: an upper bound)" : "");
    if (!window) fail("no welcome window on the display");
    const double baseline = paint.painted_ms - window->created_ms;
    std::printf("window created -> welcome painted      %6s ms (baseline)\n", ms(baseline).c_str());
    ::kill(program, SIGTERM);
    if (fixture.wait_exit(program, 10s) != 0) fail("the signed-out program did not end on SIGTERM");
    wait_gone(page->pid(), 10s);
    return baseline;
}

// Run in the page once the People tab is painted: the quickest of three get_state round
// trips over the bridge (what the page waits for at its start), a jump to the end of the list
// and the time to its next painted frame, then the longest wait between two frames over 11 s
// (which holds the program's 10-second presence evaluation and the state view it sends).
constexpr const char* kScrollAndFrames = R"(
  let trip = Infinity;
  for (let i = 0; i < 3; i++) {
    const sent = performance.now();
    JSON.parse(await window.webkit.messageHandlers.hw.postMessage({ op: 'invoke', cmd: 'get_state', args: {} }));
    trip = Math.min(trip, performance.now() - sent);
  }
  const content = document.querySelector('.content');
  const painted = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
  const asked = performance.now();
  content.scrollTop = content.scrollHeight;
  await painted();
  const scrolled = performance.now() - asked;
  let views = 0;
  const emit = window.__hw.emit;
  window.__hw.emit = (...args) => { if (args[0] === 'state-changed') views++; emit(...args); };
  let last = performance.now(), longest = 0;
  const until = last + 11000;
  await new Promise((done) => {
    const frame = (now) => {
      longest = Math.max(longest, now - last);
      last = now;
      if (now < until) requestAnimationFrame(frame); else done();
    };
    requestAnimationFrame(frame);
  });
  window.__hw.emit = emit;
  return [trip, scrolled, longest, views, document.querySelector('ul.rows > li.row:last-child .row-name')?.textContent ?? ''];)";

struct Opening {
    double opened_ms = 0;
    double handed_ms = 0;
    WindowWatch::Seen window;
    PagePaint first_rows;
    PagePaint people;
    std::string shown;
    Memory open;
    Memory open_tray_alone;
    std::string scroll;  // [get_state ms, jump to the end painted ms, longest frame gap ms, state views, last row]
    double close_ms = 0;
    Memory after;
    std::size_t left = 0;
};

// "Open" as a second launch (the tray's Open goes the same way: the People tab), the People
// tab painted, memory while open, then the window closed as a window manager closes it.
Opening open_and_close(hw::e2e::ProgramFixture& fixture, WindowWatch& windows, pid_t program) {
    Opening o;
    o.opened_ms = wall_ms();
    const pid_t second = fixture.launch();
    const auto handed = fixture.wait_exit(second, 10s);
    o.handed_ms = wall_ms();
    if (handed != 0) fail("the second launch did not hand over");
    auto page = fixture.next_page(30s);
    if (!page) fail("no dashboard after Open");
    // A screenful (the window holds about 14 rows), then the whole list.
    const int screenful = std::min(kPeople, 14);
    o.first_rows = watch_paint(*page, "ul.rows > li.row", {screenful, kPeople});
    o.people = watch_paint(*page, "ul.rows > li.row", {kPeople});
    auto window = windows.dashboard_of(page->pid(), 10s);
    if (!window) fail("no dashboard window on the display");
    o.window = *window;
    auto shown = page->eval("return [location.hash, document.querySelectorAll('ul.rows > li.row').length];");
    o.shown = shown ? hw::json::write_compact(*shown) : shown.error();

    std::this_thread::sleep_for(kSettle);
    o.open = memory_of(program, true);
    o.open_tray_alone = memory_of(program, false);
    fixture.screenshot("footprint-people-" + std::to_string(kPeople));
    auto scroll = page->eval(kScrollAndFrames, 30s);
    o.scroll = scroll ? hw::json::write_compact(*scroll) : scroll.error();
    fixture.screenshot("footprint-people-" + std::to_string(kPeople) + "-end");

    const pid_t helper = page->pid();
    const double asked = wall_ms();
    windows.close(window->window);
    wait_gone(helper, 10s);
    o.close_ms = wall_ms() - asked;
    page.reset();
    std::this_thread::sleep_for(kSettle);
    o.after = memory_of(program, true);
    o.left = process_tree(program).size() - 1;
    return o;
}

void print_opening(int cycle, const Opening& o) {
    std::printf("\n== Open #%d (a second launch) to People with %d people ==\n", cycle, kPeople);
    std::printf("shown [route, rows]: %s\n", o.shown.c_str());
    std::printf("second launch ran                      %6s ms (exit 0)\n", ms(o.handed_ms - o.opened_ms).c_str());
    std::printf("Open -> window created                 %6s ms\n", ms(o.window.created_ms - o.opened_ms).c_str());
    std::printf("Open -> window mapped                  %6s ms\n", ms(o.window.mapped_ms - o.opened_ms).c_str());
    std::printf("Open -> page navigation start          %6s ms\n", ms(o.people.origin_ms - o.opened_ms).c_str());
    if (o.people.first_contentful_paint_ms)
        std::printf("Open -> first contentful paint         %6s ms\n",
                    ms(*o.people.first_contentful_paint_ms - o.opened_ms).c_str());
    std::printf("Open -> %d rows in the document      %6s ms\n", kPeople, ms(o.people.found_ms - o.opened_ms).c_str());
    std::printf("Open -> rows painted                   %6s ms%s\n", ms(o.people.painted_ms - o.opened_ms).c_str(),
                o.people.late ? " (rows there before the watch: an upper bound)" : "");
    std::printf("window created -> navigation start     %6s ms\n", ms(o.people.origin_ms - o.window.created_ms).c_str());
    std::printf("window created -> first screen painted %6s ms (its frame: %s ms)\n",
                ms(o.first_rows.painted_ms - o.window.created_ms).c_str(),
                ms(o.first_rows.frame_ms - o.window.created_ms).c_str());
    std::printf("window created -> rows painted         %6s ms (their frame: %s ms)\n",
                ms(o.people.painted_ms - o.window.created_ms).c_str(),
                ms(o.people.frame_ms - o.window.created_ms).c_str());
    std::printf("longest wait between frames until then %6s ms\n", ms(o.people.longest_gap_ms).c_str());
    print_memory("open at People", o.open);
    print_memory("  the tray program alone", o.open_tray_alone);
    std::printf("[get_state round trip ms, jump to the end painted ms, longest frame gap over 11 s ms, state views,"
                " last row]: %s\n",
                o.scroll.c_str());
    std::printf("closed: the dashboard program ended %s ms after the close message\n", ms(o.close_ms).c_str());
    print_memory("5 s after closing", o.after);
    std::printf("processes left under the program: %zu\n", o.left);
}

// A process of the bench's own, ended with the bench.
struct Child {
    pid_t pid;
    ~Child() {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

// One line of the summary: a process alone (without its children) at one moment.
struct Row {
    std::string display;  // "fresh" or "warmed-up"
    std::string process;
    std::string moment;
    Memory memory;
};

const char* const kProgram = "program";
const char* const kBare = "bare tray";
const char* const kBareGlOff = "bare tray, GDK_GL=disable";
const char* const kSettled = "5 s after connect";
const char* const kIdled = "then 60 s idle";
const char* const kOpen = "dashboard open";

void print_summary(const std::vector<Row>& rows) {
    std::printf("\n== summary: each process alone, without its children (MB) ==\n");
    std::printf("%-10s %-26s %-17s %7s %14s  %s\n", "display", "process", "moment", "RSS", "Private_Dirty",
                "GL libraries mapped");
    for (const Row& row : rows) {
        std::string gl;
        for (const auto& name : row.memory.root_gl) gl += (gl.empty() ? "" : " ") + name;
        std::printf("%-10s %-26s %-17s %7s %14s  %s\n", row.display.c_str(), row.process.c_str(),
                    row.moment.c_str(), mb(row.memory.rss_kb).c_str(), mb(row.memory.private_dirty_kb).c_str(),
                    gl.empty() ? "none" : gl.c_str());
    }
    auto find = [&](const Row& like, const char* process) -> const Row* {
        for (const Row& row : rows)
            if (row.display == like.display && row.moment == like.moment && row.process == process) return &row;
        return nullptr;
    };
    std::printf("\nthe program over the bare tray on the same display at the same moment (RSS, Private_Dirty):\n");
    for (const Row& row : rows) {
        if (row.process != kProgram) continue;
        for (const char* bare : {kBare, kBareGlOff}) {
            const Row* yardstick = find(row, bare);
            if (!yardstick) continue;
            std::printf("  %-10s %-18s over the %-26s %.2f  %.2f\n", row.display.c_str(), row.moment.c_str(), bare,
                        double(row.memory.rss_kb) / double(yardstick->memory.rss_kb),
                        double(row.memory.private_dirty_kb) / double(yardstick->memory.private_dirty_kb));
        }
    }
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

struct Friends {
    std::string user_id;
};

// The measured account with its friends, signed in for the fixture's next launches.
Friends sign_in_with_friends(hw::e2e::ProgramFixture& fixture) {
    auto& server = fixture.server();
    auto me = server.create_account("benchuser");
    if (!me) fail("no account");
    for (int i = 0; i < kPeople; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "friend%04d", i);
        auto friend_account = server.create_account(name);
        if (!friend_account) fail("no friend account");
        server.make_friends(me->id, friend_account->id);
    }
    hw::SecretServiceStore vault;
    const hw::Session session{server.url(), me->username, me->id, me->token};
    if (auto saved = hw::save_session(vault, fixture.config_dir(), session); !saved) fail("session not stored");
    return {me->id};
}

// A session where no GTK program ran before ours (KDE Plasma, LXQt, a bare window manager):
// no GL visuals on the root window, so each process starts as the first GTK program there.
void on_a_fresh_display(WindowWatch& windows, hw::e2e::ProgramFixture& fixture, const Friends& me,
                        const char* bare_tray, const fs::path& logs, std::vector<Row>& rows) {
    std::printf("\n==== a fresh display: each process starts as the first GTK program on it ====\n");
    windows.root_forget("GDK_VISUALS");
    // A plain GTK tray probes GL and leaves the visuals on the root window: they are
    // forgotten again once it has, so that the next processes find the display fresh too.
    const Child bare{spawn(bare_tray, (logs / "fresh_bare_tray.log").string())};
    const bool probed = wait_until([&] { return windows.root_has("GDK_VISUALS"); }, 30s);
    std::printf("the bare tray left GL visuals on the root window: %s\n", probed ? "yes" : "no");
    windows.root_forget("GDK_VISUALS");
    const Child bare_off{spawn(bare_tray, (logs / "fresh_bare_tray_gl_off.log").string(), {"GDK_GL=disable"})};

    const pid_t program = fixture.launch();
    if (!fixture.server().ws_wait_connections(1, me.user_id, 60s)) fail("never connected:\n" + fixture.program_log());
    const auto connected = std::chrono::steady_clock::now();
    auto record = [&](const char* moment) {
        for (auto [name, pid] : {std::pair{kProgram, program}, {kBare, bare.pid}, {kBareGlOff, bare_off.pid}})
            rows.push_back({"fresh", name, moment, memory_of(pid, false)});
    };
    std::this_thread::sleep_for(kSettle);
    if (process_tree(program).size() != 1) fail("a dashboard opened at a signed-in start");
    record(kSettled);
    std::this_thread::sleep_until(connected + kSettle + kIdle);
    record(kIdled);
    std::printf("GL visuals on the root window before the first Open: %s\n",
                windows.root_has("GDK_VISUALS") ? "yes" : "no");

    const Opening opened = open_and_close(fixture, windows, program);
    print_opening(1, opened);
    rows.push_back({"fresh", kProgram, kOpen, opened.open_tray_alone});

    ::kill(program, SIGTERM);
    if (fixture.wait_exit(program, 10s) != 0) fail("the program did not end on SIGTERM");
    if (!fixture.server().ws_wait_connections(0, me.user_id, 30s)) fail("the program's connection stayed");
}

void measure(const char* bare_tray) {
    // Also keeps the display from resetting between clients, as a desktop session does.
    WindowWatch windows;

    const fs::path logs = fs::temp_directory_path() / ("hw-footprint-" + std::to_string(::getpid()));
    fs::create_directories(logs);
    std::vector<Row> rows;

    hw::e2e::ProgramFixture fixture;
    const Friends me = sign_in_with_friends(fixture);
    on_a_fresh_display(windows, fixture, me, bare_tray, logs, rows);

    std::printf("\n==== a warmed-up display: GTK's GL visuals cached on the root window ====\n");
    // The first GTK process on a display probes GL (loading Mesa and LLVM) and leaves the
    // visuals it found on the root window; every later one reads them. Where a GTK program
    // ran before ours, that is done: a throwaway process does it here.
    windows.root_forget("GDK_VISUALS");
    {
        Child warm{spawn(bare_tray, (logs / "warm_up.log").string())};
        wait_until([&] { return windows.root_has("GDK_VISUALS"); }, 30s);
    }
    std::printf("GTK's GL visuals cached on the root window before measuring: %s\n",
                windows.root_has("GDK_VISUALS") ? "yes" : "no");

    const Child bare_child{spawn(bare_tray, (logs / "bare_tray.log").string())};
    const pid_t bare = bare_child.pid;

    const double welcome_ms = first_paint(windows);

    const pid_t program = fixture.launch();
    if (!fixture.server().ws_wait_connections(1, me.user_id, 30s)) fail("never connected:\n" + fixture.program_log());
    std::this_thread::sleep_for(kSettle);
    if (process_tree(program).size() != 1) fail("a dashboard opened at a signed-in start");

    std::printf("\n== memory after start-up (sums over the process and its children; MB RSS/Private_Dirty) ==\n");
    const Memory bare_start = memory_of(bare, true);
    const Memory closed = memory_of(program, true);
    print_memory("bare tray", bare_start);
    print_memory("program, signed in, dashboard closed", closed);
    rows.push_back({"warmed-up", kProgram, kSettled, memory_of(program, false)});
    rows.push_back({"warmed-up", kBare, kSettled, memory_of(bare, false)});

    WakeupWatch ours_idle(program);
    WakeupWatch bare_idle(bare);
    for (int second = 1; second <= static_cast<int>(kIdle.count()); ++second) {
        std::this_thread::sleep_for(1s);
        ours_idle.sample(second);
        bare_idle.sample(second);
    }
    std::printf("\n== voluntary context switches over %lld s idle, all threads ==\n",
                static_cast<long long>(kIdle.count()));
    std::printf("program   %5ld  [%s ]\n%s", ours_idle.total(), ours_idle.per_thread().c_str(),
                ours_idle.timeline().c_str());
    std::printf("bare tray %5ld  [%s ]\n%s", bare_idle.total(), bare_idle.per_thread().c_str(),
                bare_idle.timeline().c_str());

    const Memory before_open = memory_of(program, true);
    const Memory bare_idled = memory_of(bare, true);
    print_memory("\nprogram, after 60 s idle: just before the first Open", before_open);
    print_memory("bare tray, after 60 s idle", bare_idled);
    rows.push_back({"warmed-up", kProgram, kIdled, memory_of(program, false)});
    rows.push_back({"warmed-up", kBare, kIdled, memory_of(bare, false)});
    const Opening first = open_and_close(fixture, windows, program);
    print_opening(1, first);
    rows.push_back({"warmed-up", kProgram, kOpen, first.open_tray_alone});
    const Opening second = open_and_close(fixture, windows, program);
    print_opening(2, second);
    const Memory bare_end = memory_of(bare, true);
    print_memory("\nbare tray, at the end", bare_end);

    std::printf("\n== against the aims ==\n");
    for (const auto& [moment, program_memory, bare_memory] :
         {std::tuple{kSettled, closed, bare_start}, std::tuple{kIdled, before_open, bare_idled}}) {
        const double rss_ratio = double(program_memory.rss_kb) / double(bare_memory.rss_kb);
        const double dirty_ratio = double(program_memory.private_dirty_kb) / double(bare_memory.private_dirty_kb);
        std::printf("%-17s RSS closed / bare tray          %.2f (aim <= 1.30): %s\n", moment, rss_ratio,
                    rss_ratio <= 1.3 ? "met" : "not met");
        std::printf("%-17s Private_Dirty closed            %s MB, %.2f x the bare tray (aim <= 25 MB): %s\n", moment,
                    mb(program_memory.private_dirty_kb).c_str(), dirty_ratio,
                    program_memory.private_dirty_kb <= 25 * 1024 ? "met" : "not met");
    }
    for (const Opening* o : {&first, &second}) {
        std::printf("after Open #%d closed - before Open #1  RSS %+ld kB, Private_Dirty %+ld kB, processes left %zu\n",
                    o == &first ? 1 : 2, o->after.rss_kb - before_open.rss_kb,
                    o->after.private_dirty_kb - before_open.private_dirty_kb, o->left);
        const double people_ms = o->people.painted_ms - o->window.created_ms;
        const double screen_ms = o->first_rows.painted_ms - o->window.created_ms;
        std::printf("Open #%d: People painted %s ms after the window's creation, its first screen %s ms"
                    " (aim <= 300 ms): %s; %.2f and %.2f x the welcome page's %s ms\n",
                    o == &first ? 1 : 2, ms(people_ms).c_str(), ms(screen_ms).c_str(),
                    screen_ms <= 300 ? "met" : "not met", people_ms / welcome_ms, screen_ms / welcome_ms,
                    ms(welcome_ms).c_str());
    }
    print_summary(rows);

    ::kill(program, SIGTERM);
    fixture.wait_exit(program, 10s);
    std::error_code ignored;
    fs::remove_all(logs, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);  // the fixture reports through gtest
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: hw_footprint <bare tray program> [friends]\n");
        return 2;
    }
    if (argc == 3) kPeople = std::max(1, std::atoi(argv[2]));
    // The bare tray's menu as long as the program's: a line per friend, nine more.
    if (!std::getenv("HW_BARE_TRAY_ITEMS")) ::setenv("HW_BARE_TRAY_ITEMS", std::to_string(kPeople + 9).c_str(), 1);
    try {
        measure(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "footprint: %s\n", error.what());
        return 1;
    }
    return 0;
}
