// The tray on the real AppIndicator with 200 friends online: one render_tray
// made in place (every duration changes), one with nothing changed, and one
// rebuild (the ids change), on the main thread and from a worker that waits for
// it; the work the exported menu does on the next turn of the loop; and the
// D-Bus signals one in-place update sends. Then rebuilds and in-place updates
// at 1,000, 5,000 and 10,000 friends, all offline, all online or mixed, and
// what a host's read of the whole layout costs the main thread.
// Needs a display and a session bus:
//   xvfb-run -a dbus-run-session -- build/release/bench/hw_tray_bench
#include <benchmark/benchmark.h>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "bus_listener.hpp"
#include "core/tray_model.hpp"
#include "model/state_view.hpp"
#include "shell/application.hpp"
#include "shell/tray.hpp"

namespace hw::shell {
namespace {

constexpr int kFriends = 200;
constexpr std::uint64_t kStart = 1'700'000'000'000;

std::shared_ptr<Application> g_app;

// kFriends people online, each in an application for 0 to 49 minutes before
// kStart; `extra` adds one more, which changes the ids. Up to ten minutes after
// kStart every minute changes every line.
TrayModel model_at(std::uint64_t now, bool extra = false) {
    StateView v;
    v.signedIn = true;
    v.connection = ConnectionState::online;
    v.serverNowMs = now;
    for (int i = 0; i < kFriends + (extra ? 1 : 0); ++i) {
        PersonView p;
        char id[16];
        std::snprintf(id, sizeof id, "u%04d", i);
        p.user = {id, id, id};
        p.presence.id = id;
        p.presence.displayName = std::string("Friend ") + id;
        p.presence.state = PresenceStatus::online;
        p.presence.app = "Editor";
        p.presence.appSince = static_cast<std::int64_t>(kStart - 60'000 * (i % 50));
        v.people.push_back(std::move(p));
    }
    return build_tray_model(v);
}

// Runs what the loop has to do now: the exported menu's idle work.
double flush_ms() {
    const auto start = std::chrono::steady_clock::now();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void render_or_fail(benchmark::State& state, const TrayModel& model) {
    if (auto done = g_app->render_tray(model); !done) state.SkipWithError(done.error().c_str());
}

// Times one render per iteration of the model `next` makes (made outside the timing),
// and reports the loop's work after each as "loop_after_ms".
template <class Next>
void time_renders(benchmark::State& state, Next next) {
    double flushed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const TrayModel model = next();
        state.ResumeTiming();
        render_or_fail(state, model);
        state.PauseTiming();
        flushed += flush_ms();
        state.ResumeTiming();
    }
    state.counters["loop_after_ms"] = benchmark::Counter(flushed, benchmark::Counter::kAvgIterations);
}

void BM_RenderInPlaceOnMain(benchmark::State& state) {
    render_or_fail(state, model_at(kStart));
    flush_ms();
    int step = 0;
    time_renders(state, [&] { return model_at(kStart + 60'000 * (++step % 10)); });
}
BENCHMARK(BM_RenderInPlaceOnMain)->Unit(benchmark::kMillisecond)->Iterations(50);

// The usual publication (every presence evaluation): the same texts again.
void BM_RenderUnchangedOnMain(benchmark::State& state) {
    const TrayModel model = model_at(kStart);
    render_or_fail(state, model);
    flush_ms();
    for (auto _ : state) render_or_fail(state, model);
}
BENCHMARK(BM_RenderUnchangedOnMain)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_RebuildOnMain(benchmark::State& state) {
    bool extra = false;
    time_renders(state, [&] {
        extra = !extra;
        return model_at(kStart, extra);
    });
}
BENCHMARK(BM_RebuildOnMain)->Unit(benchmark::kMillisecond)->Iterations(20);

// Large lists. mix 0: everyone offline, seen at different times; 1: everyone
// online in an application; 2: half online, a quarter idle, a quarter offline.
TrayModel large_model(int friends, int mix, std::uint64_t now, bool extra) {
    StateView v;
    v.signedIn = true;
    v.connection = ConnectionState::online;
    v.serverNowMs = now;
    v.people.reserve(static_cast<std::size_t>(friends) + 1);
    for (int i = 0; i < friends + (extra ? 1 : 0); ++i) {
        PersonView p;
        char id[16];
        std::snprintf(id, sizeof id, "u%05d", i);
        p.user = {id, id, id};
        p.presence.id = id;
        p.presence.displayName = std::string("Friend ") + id;
        const int kind = mix == 0 ? 2 : mix == 1 ? 0 : (i % 4 < 2 ? 0 : i % 4 == 2 ? 1 : 2);
        if (kind == 0) {
            p.presence.state = PresenceStatus::online;
            p.presence.app = "Editor";
            p.presence.appSince = static_cast<std::int64_t>(kStart - 60'000 * (i % 50));
        } else if (kind == 1) {
            p.presence.state = PresenceStatus::idle;
            p.presence.idleSince = static_cast<std::int64_t>(kStart - 60'000 * (i % 50));
        } else {
            p.presence.state = PresenceStatus::offline;
            p.presence.lastSeen = static_cast<std::int64_t>(kStart - 60'000 * (i % 50));
        }
        v.people.push_back(std::move(p));
    }
    return build_tray_model(v);
}

// One rebuild per iteration: the list gains or loses one person, so the ids change.
void BM_LargeRebuildOnMain(benchmark::State& state) {
    const int friends = static_cast<int>(state.range(0));
    const int mix = static_cast<int>(state.range(1));
    bool extra = false;
    time_renders(state, [&] {
        extra = !extra;
        return large_model(friends, mix, kStart, extra);
    });
}
BENCHMARK(BM_LargeRebuildOnMain)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->ArgsProduct({{1000, 5000, 10000}, {0, 1, 2}});

// One in-place update per iteration: a minute later, so every duration under
// an hour changes.
void BM_LargeInPlaceOnMain(benchmark::State& state) {
    const int friends = static_cast<int>(state.range(0));
    const int mix = static_cast<int>(state.range(1));
    render_or_fail(state, large_model(friends, mix, kStart, false));
    flush_ms();
    int step = 0;
    time_renders(state, [&] { return large_model(friends, mix, kStart + 60'000 * (++step % 10), false); });
}
BENCHMARK(BM_LargeInPlaceOnMain)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->ArgsProduct({{1000, 5000, 10000}, {0, 1, 2}});

// What a host's GetLayout after a rebuild costs the main thread: the whole
// menu of `friends` (mixed) read from a second connection, timing only the
// turns of this program's loop that answer it.
void BM_LargeLayoutReadOnMain(benchmark::State& state) {
    const int friends = static_cast<int>(state.range(0));
    render_or_fail(state, large_model(friends, 2, kStart, false));
    flush_ms();
    testing_support::BusListener listener;
    GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!listener.ok() || !own) {
        state.SkipWithError("no session bus");
        if (own) g_object_unref(own);
        return;
    }
    const std::string program = g_dbus_connection_get_unique_name(own);
    std::size_t entries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Only the turns of this program's loop count.
        GVariant* reply = listener.call(
            program.c_str(), "/org/ayatana/NotificationItem/main/Menu", "com.canonical.dbusmenu", "GetLayout",
            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), 30'000, [&] {
                state.ResumeTiming();
                g_main_context_iteration(nullptr, FALSE);
                state.PauseTiming();
            });
        if (!reply) {
            state.SkipWithError("GetLayout failed");
        } else {
            // The root's children: the lines and submenus of the menu.
            GVariant* root = g_variant_get_child_value(reply, 1);
            GVariant* children = g_variant_get_child_value(root, 2);
            entries = g_variant_n_children(children);
            g_variant_unref(children);
            g_variant_unref(root);
            g_variant_unref(reply);
        }
        state.ResumeTiming();
    }
    state.counters["top_entries"] = static_cast<double>(entries);
    g_object_unref(own);
}
BENCHMARK(BM_LargeLayoutReadOnMain)->Unit(benchmark::kMillisecond)->Iterations(4)->Arg(1000)->Arg(5000)->Arg(10000);

// The engine's way: a worker renders while the main thread runs the loop.
void BM_RenderInPlaceFromWorker(benchmark::State& state) {
    int step = 0;
    for (auto _ : state) {
        const TrayModel model = model_at(kStart + 60'000 * (++step % 10));
        std::atomic<bool> done = false;
        std::chrono::steady_clock::time_point start, end;
        std::thread worker([&] {
            start = std::chrono::steady_clock::now();
            (void)g_app->render_tray(model);
            end = std::chrono::steady_clock::now();
            done = true;
            g_main_context_wakeup(nullptr);
        });
        while (!done) g_main_context_iteration(nullptr, TRUE);
        worker.join();
        flush_ms();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_RenderInPlaceFromWorker)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// Counts the signals the program's bus connection sends, on a second connection.
struct SignalCounter {
    std::mutex mutex;
    std::map<std::string, int> counts;
    std::string sender;

    static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* member,
                          GVariant*, gpointer data) {
        auto* self = static_cast<SignalCounter*>(data);
        std::lock_guard lock(self->mutex);
        if (self->sender == sender) ++self->counts[member];
    }
};

void count_signals_of_one_update() {
    testing_support::BusListener listener;
    if (!listener.ok()) {
        std::printf("no session bus: signals not counted\n");
        return;
    }
    SignalCounter counter;
    listener.subscribe(nullptr, nullptr, nullptr, SignalCounter::on_signal, &counter);
    auto settle = [&] {
        // The daemon delivers asynchronously; give it a moment, then read.
        for (int i = 0; i < 20; ++i) {
            flush_ms();
            listener.turn_own();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };

    std::uint64_t now = kStart;
    (void)g_app->render_tray(model_at(now));
    settle();
    // The indicator's own connection is the one of this process that answers for the item.
    const char* item = "/org/ayatana/NotificationItem/main";
    GVariant* menu = nullptr;
    GVariant* names = listener.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "ListNames", nullptr, 5000);
    if (names) {
        GVariantIter* iter = nullptr;
        const gchar* name = nullptr;
        g_variant_get(names, "(as)", &iter);
        while (!menu && g_variant_iter_next(iter, "&s", &name)) {
            if (name[0] != ':' || std::string(name) == listener.unique_name()) continue;
            menu = listener.call(name, item, "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), 5000);
            if (menu) counter.sender = name;
        }
        g_variant_iter_free(iter);
        g_variant_unref(names);
    }
    if (menu) {
        GVariant* path = nullptr;
        g_variant_get(menu, "(v)", &path);
        GVariant* layout = listener.call(counter.sender.c_str(), g_variant_get_string(path, nullptr),
                                         "com.canonical.dbusmenu", "GetLayout",
                                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), 5000);
        if (!layout) std::printf("the menu's layout could not be read\n");
        if (layout) g_variant_unref(layout);
        g_variant_unref(path);
        g_variant_unref(menu);
    } else {
        std::printf("the item's menu could not be found\n");
    }
    settle();
    constexpr int kUpdates = 5;
    {
        std::lock_guard lock(counter.mutex);
        counter.counts.clear();
    }
    for (int i = 0; i < kUpdates; ++i) {
        now += 60'000;
        (void)g_app->render_tray(model_at(now));
        settle();
    }
    std::lock_guard lock(counter.mutex);
    std::printf("signals per in-place update of %d lines (over %d updates):\n", kFriends, kUpdates);
    if (counter.counts.empty()) std::printf("  none\n");
    for (const auto& [member, count] : counter.counts)
        std::printf("  %s: %.1f\n", member.c_str(), static_cast<double>(count) / kUpdates);
}

}  // namespace
}  // namespace hw::shell

int main(int argc, char** argv) {
    using namespace hw;
    benchmark::Initialize(&argc, argv);
    auto desktop = make_desktop(DesktopConfig{"app.hearthwick.bench", "Hearthwick", {}, {}});
    if (!desktop) {
        std::fprintf(stderr, "%s\n", desktop.error().c_str());
        return 1;
    }
    shell::g_app = std::make_shared<shell::Application>(*desktop);
    auto tray = shell::create_tray(shell::g_app);
    if (!tray) {
        std::fprintf(stderr, "%s\n", tray.error().c_str());
        return 1;
    }
    shell::g_app->manage_tray(std::move(*tray));
    shell::flush_ms();
    benchmark::RunSpecifiedBenchmarks();
    shell::count_signals_of_one_update();
    benchmark::Shutdown();
    shell::g_app.reset();
    return 0;
}
