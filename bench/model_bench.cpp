// Reading a server snapshot and writing a state view, each beside Boost.JSON doing the same
// amount of JSON work (parsing the same text into its DOM, serialising the same document).

#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <string>

#include "model/model.hpp"

namespace {

hw::PresenceView person(std::size_t i) {
    hw::PresenceView p;
    p.id = "6f1c2a4e-9b7d-4c3e-8a21-" + std::to_string(100000000000 + i);
    p.username = "friend" + std::to_string(i);
    p.displayName = "Friend Number " + std::to_string(i);
    switch (i % 3) {
        case 0:
            p.state = hw::PresenceStatus::online;
            p.app = "Visual Studio Code";
            p.appSince = 1718000000000 + static_cast<std::int64_t>(i);
            break;
        case 1:
            p.state = hw::PresenceStatus::idle;
            p.idleSince = 1718000100000 + static_cast<std::int64_t>(i);
            break;
        default:
            p.state = hw::PresenceStatus::offline;
            p.lastSeen = 1717990000000 + static_cast<std::int64_t>(i);
    }
    return p;
}

std::string snapshot_text(std::size_t people) {
    hw::ServerMsg::Snapshot snapshot;
    snapshot.now = 1718000200000;
    for (std::size_t i = 0; i < people; ++i) snapshot.people.push_back(person(i));
    return hw::to_json(hw::ServerMsg{snapshot});
}

hw::StateView state_view(std::size_t people) {
    hw::StateView view;
    view.signedIn = true;
    view.server = "https://presence.example.net";
    view.officialServer = "https://presence.example.net";
    view.me = hw::User{"me-id", "me", "Me \"Myself\""};
    view.connection = hw::ConnectionState::online;
    view.own.app = "Firefox";
    for (std::size_t i = 0; i < people; ++i) {
        hw::PersonView entry;
        entry.presence = person(i);
        entry.user = {entry.presence.id, entry.presence.username, entry.presence.displayName};
        entry.line = i % 3 == 0 ? "Visual Studio Code · 12m" : "Idle 3m";
        entry.isFriend = i % 2 == 0;
        view.people.push_back(std::move(entry));
    }
    view.serverNowMs = 1718000200000;
    return view;
}

void ReadSnapshot(benchmark::State& state) {
    const std::string text = snapshot_text(10000);
    for (auto _ : state) {
        auto msg = hw::read_json<hw::ServerMsg>(text);
        if (!msg) state.SkipWithError(msg.error().c_str());
        benchmark::DoNotOptimize(msg);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadSnapshot)->Unit(benchmark::kMillisecond);

void ParseSnapshotTree(benchmark::State& state) {
    const std::string text = snapshot_text(10000);
    for (auto _ : state) {
        auto value = hw::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseSnapshotTree)->Unit(benchmark::kMillisecond);

void BoostParseSnapshot(benchmark::State& state) {
    const std::string text = snapshot_text(10000);
    for (auto _ : state) {
        boost::json::value value = boost::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BoostParseSnapshot)->Unit(benchmark::kMillisecond);

void WriteStateView(benchmark::State& state) {
    const hw::StateView view = state_view(5000);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = hw::to_json(view);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(WriteStateView)->Unit(benchmark::kMillisecond);

void BoostSerializeStateView(benchmark::State& state) {
    const boost::json::value value = boost::json::parse(hw::to_json(state_view(5000)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = boost::json::serialize(value);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BoostSerializeStateView)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
