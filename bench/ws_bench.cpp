// The presence WebSocket task on loopback: the latency of one presence message from the
// server's send to the client's event, and the client's memory over 10,000 reconnections.
//   build/release/bench/hw_ws_bench
// The reconnection runs talk to a server in a child process, so that the server's own
// bookkeeping does not count as the client's memory.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/ws_task.hpp"
#include "test_server.hpp"
#include "ws_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using hw::test::Runtime;

// Blocking wait for the task's next event.
class Events {
  public:
    // The waker runs on the sending thread and can still be running after the receiver has closed,
    // because the channel copies it and calls it outside its lock. It therefore shares ownership
    // of the Signal instead of pointing at this object. Registering it also wakes once, so the
    // count moves even before the first send.
    explicit Events(hw::Receiver<hw::WsEvent> rx)
        : rx_(std::move(rx)), signal_(std::make_shared<Signal>()) {
        rx_.set_waker([s = signal_] {
            std::lock_guard lock(s->mutex);
            ++s->count;
            s->cv.notify_all();
        });
    }
    // An empty result means either that the limit passed or that the channel is finished; callers
    // cannot tell the two apart. The deadline is fixed on entry, so repeated wake-ups do not
    // extend the wait.
    std::optional<hw::WsEvent> next(std::chrono::milliseconds limit = 10s) {
        const auto deadline = Clock::now() + limit;
        std::unique_lock lock(signal_->mutex);
        for (;;) {
            // The count must be read before the queue is tried. If an event arrives between
            // try_receive and the wait, the count already differs from this value and wait_until
            // returns at once; read any later, that wake-up could be missed and the call would
            // sleep until the deadline.
            const auto seen = signal_->count;
            lock.unlock();
            if (auto e = rx_.try_receive()) return e;
            if (rx_.finished()) return std::nullopt;
            lock.lock();
            if (!signal_->cv.wait_until(lock, deadline, [&] { return signal_->count != seen; })) {
                return std::nullopt;
            }
        }
    }
    // Takes one event off the queue whatever its type, so an event that does not match is consumed
    // as well.
    template <class E>
    bool expect(std::chrono::milliseconds limit = 10s) {
        auto e = next(limit);
        return e && std::holds_alternative<E>(e->value);
    }

  private:
    struct Signal {
        std::mutex mutex;
        std::condition_variable cv;
        unsigned long count = 0;
    };
    hw::Receiver<hw::WsEvent> rx_;
    std::shared_ptr<Signal> signal_;
};

hw::WsConfig bench_config(std::string roots = {}) {
    hw::WsConfig config;
    config.extra_trusted_roots_pem = std::move(roots);
    return config;
}

// Sorts its own copy, so the caller's samples keep their order. An even count gives the upper of
// the two middle values: 2000 samples pick index 1000, the 1001st smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_PresenceMessageLatency(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    hw::test::TestServerOptions options;
    options.tls = tls;
    hw::test::TestServer server(options);
    auto alice = *server.create_account("alice");
    Runtime runtime;
    auto channels = hw::start_ws(runtime.executor(), server.ws_url(), alice.token,
                                 bench_config(server.ca_pem()));
    Events events(std::move(channels.events));
    if (!events.expect<hw::WsEvent::Connected>()) {
        state.SkipWithError("no connection");
        return;
    }
    const std::string presence =
        R"({"t":"presence","now":1718000000000,"p":{"id":"u1","username":"bob",)"
        R"("displayName":"Bob","state":"online","app":"Krita","appSince":1718000000000,)"
        R"("idleSince":null,"lastSeen":null}})";
    std::vector<double> samples;
    for (auto _ : state) {
        // The measured span includes waking this thread through Events, not just the socket work.
        // Manual timing keeps the type check and the sample bookkeeping below out of the result.
        const auto start = Clock::now();
        server.ws_send_text(presence, alice.id);
        auto event = events.next();
        const auto end = Clock::now();
        if (!event || !std::holds_alternative<hw::WsEvent::Message>(event->value)) {
            state.SkipWithError("no message");
            return;
        }
        const double seconds = std::chrono::duration<double>(end - start).count();
        samples.push_back(seconds * 1e6);
        state.SetIterationTime(seconds);
    }
    state.counters["median_us"] = median(samples);
    channels.commands.send(hw::WsCommand{hw::WsCommand::Stop{}});
}
BENCHMARK(BM_PresenceMessageLatency)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("tls")
    ->UseManualTime()
    ->Iterations(2000);

// A presence server in a child process, forked before any thread exists.
struct ChildServer {
    pid_t pid = -1;
    // Nothing is ever written to this pipe end; closing it is what tells the child to exit.
    int release_fd = -1;
    std::string ws_url;
    std::string token;
    std::string ca_pem;
};

// Two pipes join the processes: "up" carries the connection details to the parent, "down" keeps
// the child alive until the parent closes its end. If a pipe cannot be made, the default
// ChildServer comes back, with pid and descriptor at -1.
ChildServer fork_server(bool tls) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(up[0]);
        // While the child held this write end itself, its read on down[0] would never see the end
        // of the pipe.
        close(down[1]);
        {
            hw::test::TestServerOptions options;
            options.tls = tls;
            hw::test::TestServer server(options);
            auto account = *server.create_account("alice");
            const std::string ca = server.ca_pem();
            const std::string msg = server.ws_url() + "\n" + account.token + "\n" +
                                    std::to_string(ca.size()) + "\n" + ca;
            if (write(up[1], msg.data(), msg.size()) < 0) _exit(1);
            // The parent reads until end of file, so this close completes the message while the
            // server goes on running.
            close(up[1]);
            char c;
            while (read(down[0], &c, 1) > 0) {
            }
        }
        // The block above has already destroyed the server. _exit then skips the exit handlers and
        // stdio buffers copied from the parent.
        _exit(0);
    }
    // The parent's own copy of the write end has to go too, or the read loop below would never get
    // 0.
    close(up[1]);
    close(down[0]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(up[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(up[0]);
    ChildServer child{pid, down[1], {}, {}, {}};
    // The text is URL, token, size and certificate, split at the first three newlines; the
    // certificate runs to the end because it has newlines of its own. For "U\nT\n5\nhello" the
    // positions are 1, 3 and 5, giving "U", "T" and "hello".
    const auto a = text.find('\n'), b = text.find('\n', a + 1), c = text.find('\n', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos) return child;
    child.ws_url = text.substr(0, a);
    child.token = text.substr(a + 1, b - a - 1);
    child.ca_pem = text.substr(c + 1);
    return child;
}

// Closing the pipe ends the child's read loop, and waitpid then blocks until the child is gone. A
// default ChildServer passes through untouched.
void stop_server(ChildServer& child) {
    if (child.release_fd >= 0) close(child.release_fd);
    if (child.pid > 0) waitpid(child.pid, nullptr, 0);
}

ChildServer plain_child, tls_child;

// The first two fields of statm are total and resident size, counted in pages. With 4096-byte
// pages, 25000 resident pages give 100000 KiB.
long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_Reconnects(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    ChildServer& child = tls ? tls_child : plain_child;
    constexpr int kCycles = 10000;
    // The first cycles fill caches and allocator pools, so growth is judged from this point on.
    // The counter names below spell out 200, 5000 and 10000 and must change together with these
    // constants.
    constexpr int kWarmUp = 200;
    constexpr int kMiddle = 5000;
    for (auto _ : state) {
        Runtime runtime;
        auto channels =
            hw::start_ws(runtime.executor(), child.ws_url, child.token, bench_config(child.ca_pem));
        Events events(std::move(channels.events));
        if (!events.expect<hw::WsEvent::Connected>()) {
            state.SkipWithError("no connection");
            return;
        }
        long rss_after_warm_up = 0, rss_middle = 0;
        std::size_t heap_after_warm_up = 0, heap_middle = 0;
        const auto start = Clock::now();
        for (int i = 1; i <= kCycles; ++i) {
            channels.commands.send(hw::WsCommand{hw::WsCommand::Reconnect{}});
            // Waiting for both events in this order keeps one reconnection in flight at a time.
            // Any other event in between ends the run with an error.
            if (!events.expect<hw::WsEvent::Disconnected>() ||
                !events.expect<hw::WsEvent::Connected>()) {
                state.SkipWithError("reconnection failed");
                return;
            }
            if (i == kWarmUp) {
                std::this_thread::sleep_for(200ms);  // let background closes finish
                rss_after_warm_up = resident_kib();
                heap_after_warm_up = mallinfo2().uordblks;
            }
            if (i == kMiddle) {
                std::this_thread::sleep_for(200ms);
                rss_middle = resident_kib();
                heap_middle = mallinfo2().uordblks;
            }
        }
        // The clock stops before the last pause, but the two 200 ms pauses inside the loop count:
        // 400 ms over 10000 cycles adds 0.04 ms to reconnect_ms.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::this_thread::sleep_for(200ms);
        state.counters["rss_kib_at_200"] = static_cast<double>(rss_after_warm_up);
        state.counters["rss_kib_at_5000"] = static_cast<double>(rss_middle);
        state.counters["heap_kib_at_5000"] = static_cast<double>(heap_middle) / 1024;
        state.counters["rss_kib_at_10000"] = static_cast<double>(resident_kib());
        state.counters["heap_kib_at_200"] = static_cast<double>(heap_after_warm_up) / 1024;
        state.counters["heap_kib_at_10000"] = static_cast<double>(mallinfo2().uordblks) / 1024;
        state.counters["reconnect_ms"] = seconds * 1000 / kCycles;
        channels.commands.send(hw::WsCommand{hw::WsCommand::Stop{}});
    }
}
// One iteration already holds all 10000 cycles.
BENCHMARK(BM_Reconnects)->Arg(0)->Arg(1)->ArgName("tls")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // Fork copies only the calling thread, so both servers start before the benchmarks create
    // theirs.
    plain_child = fork_server(false);
    tls_child = fork_server(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The second child holds a copy of the first one's release pipe: stop it first.
    stop_server(tls_child);
    stop_server(plain_child);
    return 0;
}
