// publish_state with 5,000 friends online (people built, view copied into the
// snapshot, serialized for the page, tray model built) and the heap the engine
// holds for them.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <string>

#include "core/core_state.hpp"
#include "core/tray_model.hpp"

namespace hw {
namespace {

constexpr int kFriends = 5000;

class NullHost : public Host {
public:
    explicit NullHost(bool tray) : tray_(tray) {}
    std::expected<void, std::string> emit(std::string_view, std::string payload) override {
        benchmark::DoNotOptimize(payload.data());
        bytes = payload.size();
        return {};
    }
    void schedule_open_dashboard(std::string) override {}
    void close_dashboard_window() override {}
    bool has_tray() const override { return tray_; }
    std::expected<void, std::string> render_tray(const TrayModel& model) override {
        benchmark::DoNotOptimize(&model);
        return {};
    }
    std::expected<void, std::string> request_exit(int) override { return {}; }
    std::expected<void, std::string> post_to_main(std::function<void()>) override { return {}; }
    std::expected<void, std::string> run_on_main_and_wait(std::function<void()>) override {
        return {};
    }
    std::expected<std::filesystem::path, std::string> app_data_dir() const override {
        return std::filesystem::path();
    }
    std::size_t bytes = 0;

private:
    bool tray_;
};

// A signed-in engine state with kFriends friends, each online with an application.
std::unique_ptr<CoreState> engine_with_friends(bool tray) {
    auto s = std::make_unique<CoreState>();
    s->clock = system_clock();
    s->host = std::make_shared<NullHost>(tray);
    s->view = signed_out_view("https://presence.example");
    s->view.signedIn = true;
    s->view.connection = ConnectionState::online;
    s->snapshot = std::make_shared<SharedView>(s->view);
    const auto now = static_cast<std::int64_t>(s->clock->now_ms());
    Graph g;
    g.me = {"me", "me", "Me"};
    for (int i = 0; i < kFriends; ++i) {
        const std::string id = "user-" + std::to_string(100000 + i);
        g.friends.push_back({id, "friend" + std::to_string(i), "Friend Number " + std::to_string(i)});
        PresenceView p;
        p.id = id;
        p.username = g.friends.back().username;
        p.displayName = g.friends.back().displayName;
        p.state = i % 5 == 0 ? PresenceStatus::idle : PresenceStatus::online;
        p.app = "Application " + std::to_string(i % 40);
        p.appSince = now - i * 1000;
        if (p.state == PresenceStatus::idle) p.idleSince = now - 600'000;
        s->presences.emplace(id, std::move(p));
        if (i % 10 == 0) g.visibility[id] = Visibility::status;
    }
    replace_graph(*s, std::move(g));
    return s;
}

void BM_PublishState(benchmark::State& state) {
    auto s = engine_with_friends(state.range(0) != 0);
    for (auto _ : state) publish_state(*s);
    state.counters["payload_bytes"] = static_cast<double>(static_cast<NullHost&>(*s->host).bytes);
}
BENCHMARK(BM_PublishState)->Arg(1)->Arg(0)->ArgName("tray")->Unit(benchmark::kMillisecond);

// The parts of one publish: the serialization and the tray model of the view.
void BM_SerializeView(benchmark::State& state) {
    auto s = engine_with_friends(false);
    publish_state(*s);
    const auto view = s->snapshot->load();
    for (auto _ : state) {
        std::string out;
        out.reserve(2 << 20);
        append_json(out, *view);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SerializeView)->Unit(benchmark::kMillisecond);

void BM_CopyView(benchmark::State& state) {
    auto s = engine_with_friends(false);
    publish_state(*s);
    const auto view = s->snapshot->load();
    for (auto _ : state) {
        StateView copy = *view;
        benchmark::DoNotOptimize(&copy);
    }
}
BENCHMARK(BM_CopyView)->Unit(benchmark::kMillisecond);

void BM_BuildTrayModel(benchmark::State& state) {
    auto s = engine_with_friends(false);
    publish_state(*s);
    const auto view = s->snapshot->load();
    for (auto _ : state) {
        TrayModel model = build_tray_model(*view);
        benchmark::DoNotOptimize(&model);
    }
}
BENCHMARK(BM_BuildTrayModel)->Unit(benchmark::kMillisecond);

// Large blocks may be mapped on their own, outside the heap proper, so both are counted.
std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Heap in use by the engine state (presences, graph, view, snapshot) after the first
// publish, and from the third on, when the people of a released view are kept for reuse.
void BM_EngineMemory(benchmark::State& state) {
    constexpr double MB = 1024.0 * 1024.0;
    for (auto _ : state) {
        const std::size_t before = heap_in_use();
        auto s = engine_with_friends(true);
        publish_state(*s);
        const std::size_t first = heap_in_use();
        publish_state(*s);
        publish_state(*s);
        const std::size_t steady = heap_in_use();
        state.counters["engine_MB"] = static_cast<double>(first - before) / MB;
        state.counters["steady_MB"] = static_cast<double>(steady - before) / MB;
        benchmark::DoNotOptimize(s.get());
    }
}
BENCHMARK(BM_EngineMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hw

BENCHMARK_MAIN();
