// The line channel with one long line, on the main thread's CPU clock: taking in a line of
// 4, 16 and 48 MiB that a peer thread writes over a socketpair, and sending one to a peer
// thread that reads everything. Beside each, the bare socket doing the same (a read or
// write loop on the main thread, no channel), and a bare read into a growing string. At
// the end, what 48 MiB costs over what 4 MiB costs: 12 when the cost grows with the line.
// glibc maps blocks above 32 MiB afresh and unmaps them when freed, so a 48 MiB line pays
// first-touch page faults that a 4 MiB one does not; the growing-string baseline shows that
// share, and GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1073741824 takes it away.
//   build/release/bench/hw_line_channel_bench
#include <benchmark/benchmark.h>

#include <glib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "host/gtk/line_channel.hpp"

namespace hw::gtk {
namespace {

double thread_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Mean main-thread seconds per run, by benchmark and line size in MiB.
std::map<std::string, std::map<long, double>> g_means;

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void read_all(int fd, std::size_t size) {
    static char buffer[1 << 16];
    while (size > 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        size -= static_cast<std::size_t>(n);
    }
}

void record(benchmark::State& state, const char* name, double total) {
    const long mib = state.range(0);
    g_means[name][mib] = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (mib << 20));
}

// One run of a benchmark on a fresh socketpair: `ours` is the main thread's end (the run
// closes it or hands it to a channel), `peer` the other thread's. The main thread's
// seconds, or what went wrong.
using Run = std::expected<double, const char*> (*)(int ours, int peer, const std::string& line);

void measure(benchmark::State& state, const char* name, Run run, bool line_end) {
    std::string line(static_cast<std::size_t>(state.range(0)) << 20, 'x');
    if (line_end) line += '\n';
    double total = 0;
    for (auto _ : state) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            state.SkipWithError("socketpair");
            return;
        }
        const auto spent = run(ends[0], ends[1], line);
        ::close(ends[1]);
        if (!spent) {
            state.SkipWithError(spent.error());
            return;
        }
        total += *spent;
        state.SetIterationTime(*spent);
    }
    record(state, name, total);
}

std::expected<double, const char*> take_in(int ours, int peer_end, const std::string& line) {
    std::size_t got = 0;
    bool ended = false;
    LineChannel channel(ours, [&](std::string text) { got = text.size(); }, [&] { ended = true; });
    std::thread peer([&] { write_all(peer_end, line); });
    const double start = thread_cpu_seconds();
    while (got == 0 && !ended) g_main_context_iteration(nullptr, TRUE);
    const double spent = thread_cpu_seconds() - start;
    peer.join();
    if (got + 1 != line.size()) return std::unexpected("the line did not arrive whole");
    return spent;
}

// Baseline: the same bytes read by a bare loop on the main thread.
std::expected<double, const char*> read_bare(int ours, int peer_end, const std::string& line) {
    std::thread peer([&] { write_all(peer_end, line); });
    const double start = thread_cpu_seconds();
    read_all(ours, line.size());
    const double spent = thread_cpu_seconds() - start;
    peer.join();
    ::close(ours);
    return spent;
}

// Baseline: the same bytes read by a bare loop into a string that grows, as a line has to:
// the first touch of fresh memory is part of any way to take in a long line.
std::expected<double, const char*> read_bare_into_string(int ours, int peer_end, const std::string& line) {
    std::thread peer([&] { write_all(peer_end, line); });
    const double start = thread_cpu_seconds();
    std::string got;
    char buffer[1 << 16];
    while (got.size() < line.size()) {
        const ssize_t n = ::read(ours, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    const double spent = thread_cpu_seconds() - start;
    benchmark::DoNotOptimize(got.data());
    peer.join();
    ::close(ours);
    return spent;
}

std::expected<double, const char*> send_one(int ours, int peer_end, const std::string& line) {
    std::thread peer([&] { read_all(peer_end, line.size() + 1); });
    const double start = thread_cpu_seconds();
    {
        LineChannel channel(ours, [](std::string) {}, [] {});
        channel.send(line);
        while (channel.open() && channel.queued_bytes() > 0) g_main_context_iteration(nullptr, TRUE);
        if (channel.peer_hung()) {
            ::shutdown(peer_end, SHUT_RDWR);
            peer.join();
            return std::unexpected("the channel found the reading peer hung");
        }
    }
    const double spent = thread_cpu_seconds() - start;
    peer.join();
    return spent;
}

// Baseline: the same bytes written by a bare blocking loop on the main thread.
std::expected<double, const char*> write_bare(int ours, int peer_end, const std::string& line) {
    std::thread peer([&] { read_all(peer_end, line.size()); });
    const double start = thread_cpu_seconds();
    write_all(ours, line);
    const double spent = thread_cpu_seconds() - start;
    peer.join();
    ::close(ours);
    return spent;
}

void BM_TakeInOneLine(benchmark::State& state) { measure(state, "take in", take_in, true); }
void BM_ReadBare(benchmark::State& state) { measure(state, "read bare", read_bare, true); }
void BM_ReadBareIntoString(benchmark::State& state) { measure(state, "read+grow", read_bare_into_string, true); }
void BM_SendOneLine(benchmark::State& state) { measure(state, "send", send_one, false); }
void BM_WriteBare(benchmark::State& state) { measure(state, "write bare", write_bare, true); }

#define HW_LINE_SIZES(bm) BENCHMARK(bm)->Arg(4)->Arg(16)->Arg(48)->UseManualTime()->Unit(benchmark::kMillisecond)
HW_LINE_SIZES(BM_TakeInOneLine);
HW_LINE_SIZES(BM_ReadBare);
HW_LINE_SIZES(BM_ReadBareIntoString);
HW_LINE_SIZES(BM_SendOneLine);
HW_LINE_SIZES(BM_WriteBare);

}  // namespace
}  // namespace hw::gtk

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nmain-thread CPU, mean per line (ms); linear growth makes 48/4 = 12\n");
    std::printf("%-10s %9s %9s %9s %8s\n", "", "4 MiB", "16 MiB", "48 MiB", "48/4");
    for (const auto& [name, by_size] : hw::gtk::g_means) {
        std::printf("%-10s", name.c_str());
        for (long mib : {4L, 16L, 48L}) {
            const auto found = by_size.find(mib);
            if (found == by_size.end()) std::printf(" %9s", "-");
            else std::printf(" %9.2f", found->second * 1e3);
        }
        if (by_size.contains(4) && by_size.contains(48) && by_size.at(4) > 0)
            std::printf(" %8.1f", by_size.at(48) / by_size.at(4));
        std::printf("\n");
    }
    return 0;
}
