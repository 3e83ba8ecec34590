// The tray at 10,000 friends for the panel comparison: the real framework
// (Application, GtkTray, our menu export) with half the friends online, a
// quarter idle and a quarter offline. Each SIGUSR1 takes one friend of the
// "More" list offline, or brings them back, so the ids change and the menu is
// rebuilt, as when a friend comes or goes. Every render_tray and every turn of
// the loop is timed (poll time left out); on SIGTERM the worst are printed,
// those before the first change (the panel's first read) apart.
//   HW_PANEL_FRIENDS: the number of friends (10,000 by default).
#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/tray_model.hpp"
#include "model/state_view.hpp"
#include "shell/application.hpp"
#include "shell/tray.hpp"

namespace {

using Steady = std::chrono::steady_clock;
constexpr std::uint64_t kStart = 1'700'000'000'000;

double ms_since(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// The clock never moves, so the one friend who comes or goes is the only change.
hw::TrayModel friends_model(int friends, int moved, bool moved_offline) {
    hw::StateView v;
    v.signedIn = true;
    v.connection = hw::ConnectionState::online;
    v.serverNowMs = kStart;
    v.people.reserve(static_cast<std::size_t>(friends));
    for (int i = 0; i < friends; ++i) {
        hw::PersonView p;
        char id[16];
        std::snprintf(id, sizeof id, "u%05d", i);
        p.user = {id, id, id};
        p.presence.id = id;
        p.presence.displayName = std::string("Friend ") + id;
        const auto since = static_cast<std::int64_t>(kStart - 60'000 * (i % 50));
        const int kind = (i == moved && moved_offline) ? 2 : (i % 4 < 2 ? 0 : i % 4 == 2 ? 1 : 2);
        if (kind == 0) {
            p.presence.state = hw::PresenceStatus::online;
            p.presence.app = "Editor";
            p.presence.appSince = since;
        } else if (kind == 1) {
            p.presence.state = hw::PresenceStatus::idle;
            p.presence.idleSince = since;
        } else {
            p.presence.state = hw::PresenceStatus::offline;
            p.presence.lastSeen = since;
        }
        v.people.push_back(std::move(p));
    }
    return hw::build_tray_model(v);
}

// The longest durations seen; only the top few are kept.
struct Longest {
    std::vector<double> values;
    void add(double value) {
        values.push_back(value);
        if (values.size() > 64) {
            std::sort(values.begin(), values.end(), std::greater<>());
            values.resize(5);
        }
    }
};

struct Worst {
    Longest startup;  // loop turns before the first change: the panel's first read
    Longest turns;    // loop turns since, poll excluded
    Longest renders;  // render_tray calls
};

Worst g_worst;
double g_polled_ms = 0;
bool g_running = true;
GPollFunc g_real_poll = nullptr;

// Counts the time the loop spends waiting, so a turn's own work is what is left.
gint timed_poll(GPollFD* fds, guint n, gint timeout) {
    const auto start = Steady::now();
    const gint ready = g_real_poll(fds, n, timeout);
    g_polled_ms += ms_since(start);
    return ready;
}

void print_worst(const char* what, Longest longest) {
    std::vector<double>& values = longest.values;
    std::sort(values.begin(), values.end(), std::greater<>());
    std::printf("worst %s (ms):", what);
    for (std::size_t i = 0; i < values.size() && i < 5; ++i) std::printf(" %.1f", values[i]);
    std::printf("\n");
}

}  // namespace

int main() {
    using namespace hw;
    int friends = 10'000;
    if (const char* wanted = std::getenv("HW_PANEL_FRIENDS")) friends = std::max(20, std::atoi(wanted));
    const int moved = friends / 2;  // online (index % 4 == 0), far down the "More" list

    auto desktop = make_desktop(DesktopConfig{"app.hearthwick.panelbench", "Hearthwick", {}, {}});
    if (!desktop) {
        std::fprintf(stderr, "%s\n", desktop.error().c_str());
        return 1;
    }
    auto app = std::make_shared<shell::Application>(*desktop);
    auto tray = shell::create_tray(app);
    if (!tray) {
        std::fprintf(stderr, "%s\n", tray.error().c_str());
        return 1;
    }
    app->manage_tray(std::move(*tray));

    struct Changes {
        std::shared_ptr<shell::Application> app;
        int friends, moved;
        bool offline = false;
        int count = 0;
    } changes{app, friends, moved};

    const auto first = Steady::now();
    if (auto done = app->render_tray(friends_model(friends, moved, false)); !done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        return 1;
    }
    std::printf("first render_tray of %d friends: %.1f ms\n", friends, ms_since(first));
    std::fflush(stdout);

    g_unix_signal_add(
        SIGUSR1,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Changes*>(data);
            if (c->count == 0) std::swap(g_worst.startup, g_worst.turns);
            c->offline = !c->offline;
            const TrayModel model = friends_model(c->friends, c->moved, c->offline);
            const auto start = Steady::now();
            const auto done = c->app->render_tray(model);
            const double took = ms_since(start);
            g_worst.renders.add(took);
            std::printf("change %d (u%05d %s): render_tray %.1f ms%s%s\n", ++c->count, c->moved,
                        c->offline ? "offline" : "online", took, done ? "" : ", failed: ",
                        done ? "" : done.error().c_str());
            std::fflush(stdout);
            return G_SOURCE_CONTINUE;
        },
        &changes);
    g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean { return g_running = false, G_SOURCE_REMOVE; }, nullptr);
    g_unix_signal_add(SIGINT, [](gpointer) -> gboolean { return g_running = false, G_SOURCE_REMOVE; }, nullptr);

    GMainContext* context = g_main_context_default();
    g_real_poll = g_main_context_get_poll_func(context);
    g_main_context_set_poll_func(context, timed_poll);
    while (g_running) {
        const double polled = g_polled_ms;
        const auto start = Steady::now();
        g_main_context_iteration(context, TRUE);
        const double turn = ms_since(start) - (g_polled_ms - polled);
        g_worst.turns.add(turn);
        if (turn >= 50) {
            std::printf("long turn: %.1f ms\n", turn);
            std::fflush(stdout);
        }
    }
    print_worst("render_tray after a change", g_worst.renders);
    print_worst("loop turns before the first change", g_worst.startup);
    print_worst("loop turns since", g_worst.turns);
    std::fflush(stdout);
    g_main_context_set_poll_func(context, g_real_poll);
    return 0;
}
