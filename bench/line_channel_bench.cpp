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

void BM_TakeInOneLine(benchmark::State& state) {
    const std::string line = std::string(static_cast<std::size_t>(state.range(0)) << 20, 'x') + "\n";
    double total = 0;
    for (auto _ : state) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            state.SkipWithError("socketpair");
            return;
        }
        std::size_t got = 0;
        bool ended = false;
        LineChannel channel(ends[0], [&](std::string text) { got = text.size(); }, [&] { ended = true; });
        std::thread peer([&] { write_all(ends[1], line); });
        const double start = thread_cpu_seconds();
        while (got == 0 && !ended) g_main_context_iteration(nullptr, TRUE);
        const double spent = thread_cpu_seconds() - start;
        peer.join();
        ::close(ends[1]);
        if (got + 1 != line.size()) {
            state.SkipWithError("the line did not arrive whole");
            return;
        }
        total += spent;
        state.SetIterationTime(spent);
    }
    record(state, "take in", total);
}
BENCHMARK(BM_TakeInOneLine)->Arg(4)->Arg(16)->Arg(48)->UseManualTime()->Unit(benchmark::kMillisecond);

// Baseline: the same bytes read by a bare loop on the main thread.
void BM_ReadBare(benchmark::State& state) {
    const std::string line = std::string(static_cast<std::size_t>(state.range(0)) << 20, 'x') + "\n";
    double total = 0;
    for (auto _ : state) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            state.SkipWithError("socketpair");
            return;
        }
        std::thread peer([&] { write_all(ends[1], line); });
        const double start = thread_cpu_seconds();
        read_all(ends[0], line.size());
        const double spent = thread_cpu_seconds() - start;
        peer.join();
        ::close(ends[0]);
        ::close(ends[1]);
        total += spent;
        state.SetIterationTime(spent);
    }
    record(state, "read bare", total);
}
BENCHMARK(BM_ReadBare)->Arg(4)->Arg(16)->Arg(48)->UseManualTime()->Unit(benchmark::kMillisecond);

// Baseline: the same bytes read by a bare loop into a string that grows, as a line has to:
// the first touch of fresh memory is part of any way to take in a long line.
void BM_ReadBareIntoString(benchmark::State& state) {
    const std::string line = std::string(static_cast<std::size_t>(state.range(0)) << 20, 'x') + "\n";
    double total = 0;
    for (auto _ : state) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            state.SkipWithError("socketpair");
            return;
        }
        std::thread peer([&] { write_all(ends[1], line); });
        const double start = thread_cpu_seconds();
        std::string got;
        char buffer[1 << 16];
        while (got.size() < line.size()) {
            const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        const double spent = thread_cpu_seconds() - start;
        benchmark::DoNotOptimize(got.data());
        peer.join();
        ::close(ends[0]);
        ::close(ends[1]);
        total += spent;
        state.SetIterationTime(spent);
    }
    record(state, "read+grow", total);
}
BENCHMARK(BM_ReadBareIntoString)->Arg(4)->Arg(16)->Arg(48)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SendOneLine(benchmark::State& state) {
    const std::string line(static_cast<std::size_t>(state.range(0)) << 20, 'x');
    double total = 0;
    for (auto _ : state) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            state.SkipWithError("socketpair");
            return;
        }
        bool ended = false;
        std::thread peer([&] { read_all(ends[1], line.size() + 1); });
        const double start = thread_cpu_seconds();
        {
            LineChannel channel(ends[0], [](std::string) {}, [&] { ended = true; });
            channel.send(line);
            while (channel.open() && channel.queued_bytes() > 0) g_main_context_iteration(nullptr, TRUE);
            if (channel.peer_hung()) {
                ::shutdown(ends[1], SHUT_RDWR);
                peer.join();
                ::close(ends[1]);
                state.SkipWithError("the channel found the reading peer hung");
                return;
            }
        }
        const double spent = thread_cpu_seconds() - start;
        peer.join();
        ::close(ends[1]);
        total += spent;
        state.SetIterationTime(spent);
    }
    record(state, "send", total);
}
BENCHMARK(BM_SendOneLine)->Arg(4)->Arg(16)->Arg(48)->UseManualTime()->Unit(benchmark::kMillisecond);

// Baseline: the same bytes written by a bare blocking loop on the main thread.
void BM_WriteBare(benchmark::State& state) {
    const std::string line = std::string(static_cast<std::size_t>(state.range(0)) << 20, 'x') + "\n";
    double total = 0;
    for (auto _ : state) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            state.SkipWithError("socketpair");
            return;
        }
        std::thread peer([&] { read_all(ends[1], line.size()); });
        const double start = thread_cpu_seconds();
        write_all(ends[0], line);
        const double spent = thread_cpu_seconds() - start;
        peer.join();
        ::close(ends[0]);
        ::close(ends[1]);
        total += spent;
        state.SetIterationTime(spent);
    }
    record(state, "write bare", total);
}
BENCHMARK(BM_WriteBare)->Arg(4)->Arg(16)->Arg(48)->UseManualTime()->Unit(benchmark::kMillisecond);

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
