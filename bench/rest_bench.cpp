// One REST round trip to the test presence server on loopback: the client's whole call
// (connect, request, reply, parse, record) against a server on its own thread. No
// connection is reused, as in the program. The per-call median is reported as median_us.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "net/api_client.hpp"
#include "test_server.hpp"

namespace {

template <class Call>
void round_trips(benchmark::State& state, const hw::ApiClient& client, Call call) {
    // Made once outside the timed loop, so its construction is not part of any sample.
    boost::asio::io_context io;
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bool ok = false;
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                auto result = co_await call(client);
                // Any error result leaves ok false, and so does an exception, which detached
                // discards. The captured references stay valid because io.run() returns only once
                // the coroutine has finished.
                ok = result.has_value();
            },
            boost::asio::detached);
        // run() leaves the context stopped when its work runs out. Without restart, the second
        // iteration's run() would return at once and ok would stay false.
        io.restart();
        io.run();
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        if (!ok) {
            state.SkipWithError("call failed");
            break;
        }
    }
    if (micros.empty()) return;
    // Only the middle element has to be in place, so a full sort isn't needed. With an even count
    // this is the upper of the two middle values: index 2 of 4 samples.
    std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
}

void BM_RestHealth(benchmark::State& state) {
    hw::test::TestServer server;
    const hw::ApiClient client(server.url(), std::nullopt);
    round_trips(state, client, [](const hw::ApiClient& c) { return c.health(); });
}

void BM_RestGraph(benchmark::State& state) {
    hw::test::TestServer server;
    const auto alice = server.create_account("alice").value();
    // The accounts and friendships are made before the timed loop, so only fetching a graph with
    // 20 friends is measured.
    for (int i = 0; i < 20; ++i) {
        const auto friend_account = server.create_account("friend" + std::to_string(i)).value();
        server.make_friends(alice.id, friend_account.id);
    }
    const hw::ApiClient client(server.url(), alice.token);
    round_trips(state, client, [](const hw::ApiClient& c) { return c.graph(); });
}

void BM_RestHealthTls(benchmark::State& state) {
    hw::test::TestServerOptions options;
    options.tls = true;
    hw::test::TestServer server(options);
    hw::ApiClientOptions client_options;
    // The test server's certificate comes from its own CA, so the client is given that root to
    // verify it.
    client_options.extra_trusted_roots_pem = server.ca_pem();
    const hw::ApiClient client(server.url(), std::nullopt, client_options);
    round_trips(state, client, [](const hw::ApiClient& c) { return c.health(); });
}

// At least two seconds of running gives the median many samples. The library may call the function
// several times to find the iteration count, and each call sets up a new server.
BENCHMARK(BM_RestHealth)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_RestGraph)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_RestHealthTls)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
