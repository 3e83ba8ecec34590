// Reading a server snapshot and writing a state view, each beside Boost.JSON doing the same
// amount of JSON work (parsing the same text into its DOM, serialising the same document).
// The 10,000-friend snapshot and graph with names and apps at their longest are parsed with
// the heap's peak counted ("peak_bytes", "text_bytes"), and so is a hostile text at the reply
// limit, whose tree is what the value limit bounds.

#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "model/model.hpp"

// Every allocation of the process goes through these, so a run can read the heap's peak.
namespace {
// Bytes asked for through operator new and not yet freed. The 16 header bytes of each block are
// left out, so the figures are what the callers requested. Atomic, because operator new and delete
// may be called from more than one thread.
std::atomic<std::size_t> heap_now{0};
// Highest heap_now seen since with_peak last set it. Allocations only raise it, and with_peak
// brings it down again before a run.
std::atomic<std::size_t> heap_peak{0};

// Puts a 16-byte header before each block and keeps the requested size there, so counted_free
// knows what to subtract even when delete is given no size. The size needs fewer bytes than 16,
// but a smaller step would break the 16-byte alignment that malloc gives on 64-bit platforms.
void* counted_alloc(std::size_t size) {
    void* block = std::malloc(size + 16);
    if (block == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    const std::size_t now = heap_now.fetch_add(size) + size;
    std::size_t peak = heap_peak.load();
    // A failed exchange loads the current peak into `peak`, and the test runs again. With now =
    // 120 and peak = 100, if another thread stores 130 first, the exchange fails, peak becomes 130
    // and the loop ends with the higher mark kept.
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(block) + 16;
}

// Takes only pointers that counted_alloc returned: it steps back 16 bytes to the header for the
// size and for the address malloc gave. Deleting null is legal, so null returns before that step.
void counted_free(void* data) noexcept {
    if (data == nullptr) return;
    void* block = static_cast<char*>(data) - 16;
    heap_now.fetch_sub(*static_cast<std::size_t*>(block));
    std::free(block);
}
}  // namespace

// The new and delete forms have to be replaced together. A block from counted_alloc starts 16
// bytes into its malloc block, so a delete that passed it straight to free would corrupt the heap.
// The sized deletes ignore their size, since the header has it.
void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* data) noexcept { counted_free(data); }
void operator delete[](void* data) noexcept { counted_free(data); }
void operator delete(void* data, std::size_t) noexcept { counted_free(data); }
void operator delete[](void* data, std::size_t) noexcept { counted_free(data); }

namespace {

// A person whose fields depend only on i, so each run reads the same text. The id is 24 fixed
// characters plus 12 digits, 36 in all. The state goes round by i % 3, and only the fields of that
// state are set: person 4 is idle with idleSince 1718000100004 and no app.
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
    // The quotes in the display name make the writer escape characters.
    view.me = hw::User{"me-id", "me", "Me \"Myself\""};
    view.connection = hw::ConnectionState::online;
    view.own.app = "Firefox";
    for (std::size_t i = 0; i < people; ++i) {
        hw::PersonView entry;
        entry.presence = person(i);
        entry.user = {entry.presence.id, entry.presence.username, entry.presence.displayName};
        // The test matches person(), where i % 3 == 0 is the online case with an app. The other
        // two states share one text, as only its length and characters matter to the writer.
        entry.line = i % 3 == 0 ? "Visual Studio Code · 12m" : "Idle 3m";
        entry.isFriend = i % 2 == 0;
        view.people.push_back(std::move(entry));
    }
    view.serverNowMs = 1718000200000;
    return view;
}

// ---- the largest replies a 10,000-friend account gets ----

// Longest values the server passes on: a user name of 20, a display name of 32 characters
// (here CJK, three bytes each in UTF-8), an application name of 64 (the clients' cut).
std::string repeated(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// The number keeps names distinct and the padding brings them to full length: i = 7 with length 20
// gives "friend_7" and 12 underscores. resize would also cut a longer name, so prefix and number
// must fit in the length.
std::string padded_name(std::string_view prefix, std::size_t i, std::size_t length) {
    std::string out = std::string(prefix) + std::to_string(i);
    out.resize(length, '_');
    return out;
}

// The display name is 31 three-byte characters and one ASCII letter: 32 characters, 94 bytes, and
// 187 bytes once ascii_escaped has made each three-byte character six bytes long.
hw::User longest_user(std::size_t i) {
    return hw::User{"6f1c2a4e-9b7d-4c3e-8a21-" + std::to_string(100000000000 + i),
                    padded_name("friend_", i, 20), repeated("\xe5\xad\x97", 31) + "A"};
}

// Unlike person(), sets the app and all three times at once, whatever the state, to get the
// longest record. The app name is 63 three-byte characters and a letter, 190 bytes before
// escaping.
hw::PresenceView longest_person(std::size_t i) {
    const hw::User user = longest_user(i);
    hw::PresenceView p;
    p.id = user.id;
    p.username = user.username;
    p.displayName = user.displayName;
    p.state = hw::PresenceStatus::online;
    p.app = repeated("\xe7\xb7\xa8", 63) + "X";
    p.appSince = 1718000000000 + static_cast<std::int64_t>(i);
    p.idleSince = 1718000100000 + static_cast<std::int64_t>(i);
    p.lastSeen = 1717990000000 + static_cast<std::int64_t>(i);
    return p;
}

// Every non-ASCII character as a \uXXXX escape, as servers that write ASCII only send it: the
// longest form of the same reply.
std::string ascii_escaped(const std::string& text) {
    std::string out;
    // An escape is six characters and the terminating null, seven bytes. Three-byte input gives at
    // most 0xFFFF, so four hex digits are enough.
    char unit[8];
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += text[i++];
            continue;
        }
        // The texts above hold three-byte characters only.
        const unsigned code = ((c & 0x0F) << 12) |
                              ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
                              (static_cast<unsigned char>(text[i + 2]) & 0x3F);
        std::snprintf(unit, sizeof unit, "\\u%04x", code);
        out += unit;
        i += 3;
    }
    return out;
}

constexpr std::size_t kFriends = 10000;

std::string longest_snapshot() {
    hw::ServerMsg::Snapshot snapshot;
    snapshot.now = 1718000200000;
    for (std::size_t i = 0; i < kFriends; ++i) snapshot.people.push_back(longest_person(i));
    return ascii_escaped(hw::to_json(hw::ServerMsg{snapshot}));
}

// Each group draws its users from its own range of numbers (friends from 0, incoming from 20000,
// outgoing from 30000, blocks from 40000), so no id occurs twice. Visibility is keyed by id, so a
// repeated friend would shrink the map.
std::string longest_graph() {
    hw::Graph graph;
    graph.me = longest_user(999999);
    for (std::size_t i = 0; i < kFriends; ++i) {
        graph.friends.push_back(longest_user(i));
        graph.visibility[graph.friends.back().id] = hw::Visibility::status;
    }
    // Pending requests and blocks beside the friends.
    for (std::size_t i = 0; i < 500; ++i) {
        graph.incoming.push_back({"req-in-" + std::to_string(i), longest_user(20000 + i),
                                  1718000000000});
        graph.outgoing.push_back({"req-out-" + std::to_string(i), longest_user(30000 + i),
                                  1718000000000});
        graph.blocks.push_back(longest_user(40000 + i));
    }
    return ascii_escaped(hw::to_json(graph));
}

// "[0,0,...]" of the given size: the most values per byte.
std::string hostile(std::size_t bytes) {
    // Starts with one value, then adds two bytes per value while a byte is left for the bracket.
    // For 8 bytes the text grows to 6 and closes at 7, with three values; for 16 MiB it holds
    // 8,388,607 values.
    std::string text = "[0";
    text.reserve(bytes);
    while (text.size() + 3 <= bytes) text += ",0";
    return text + "]";
}

// Runs parse on one text and reports how far the heap rose above its level at the start of the
// run. The text is built by the caller before the loop, so neither its time nor its memory counts.
// parse must free its result before returning, or the next run starts from a higher level.
template <class Parse>
void with_peak(benchmark::State& state, const std::string& text, Parse parse) {
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = heap_now.load();
        // Without this the peak would still hold an earlier high mark, such as the one left by
        // building the text.
        heap_peak.store(before);
        parse(state, text);
        // Each run overwrites the last, so the counters show the final run's peak, not a mean.
        peak = heap_peak.load() - before;
    }
    state.counters["text_bytes"] = static_cast<double>(text.size());
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["peak_per_text_byte"] = static_cast<double>(peak) / static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The tree is destroyed on return, so freeing it is part of the measured time, as it is in
// boost_dom.
void our_tree(benchmark::State& state, const std::string& text) {
    auto value = hw::json::parse(text);
    if (!value) state.SkipWithError(value.error().c_str());
    benchmark::DoNotOptimize(value);
}

// Boost's parse throws on bad text, so there is no result to check here.
void boost_dom(benchmark::State&, const std::string& text) {
    boost::json::value value = boost::json::parse(text);
    benchmark::DoNotOptimize(value);
}

void LongestSnapshotTree(benchmark::State& state) { with_peak(state, longest_snapshot(), our_tree); }
BENCHMARK(LongestSnapshotTree)->Unit(benchmark::kMillisecond);

// Same text as LongestSnapshotTree, but ending in the typed message instead of the generic tree.
void LongestSnapshotRecord(benchmark::State& state) {
    with_peak(state, longest_snapshot(), [](benchmark::State& s, const std::string& text) {
        auto msg = hw::read_json<hw::ServerMsg>(text);
        if (!msg) s.SkipWithError(msg.error().c_str());
        benchmark::DoNotOptimize(msg);
    });
}
BENCHMARK(LongestSnapshotRecord)->Unit(benchmark::kMillisecond);

void BoostLongestSnapshot(benchmark::State& state) { with_peak(state, longest_snapshot(), boost_dom); }
BENCHMARK(BoostLongestSnapshot)->Unit(benchmark::kMillisecond);

void LongestGraphTree(benchmark::State& state) { with_peak(state, longest_graph(), our_tree); }
BENCHMARK(LongestGraphTree)->Unit(benchmark::kMillisecond);

void LongestGraphRecord(benchmark::State& state) {
    with_peak(state, longest_graph(), [](benchmark::State& s, const std::string& text) {
        auto graph = hw::read_json<hw::Graph>(text);
        if (!graph) s.SkipWithError(graph.error().c_str());
        benchmark::DoNotOptimize(graph);
    });
}
BENCHMARK(LongestGraphRecord)->Unit(benchmark::kMillisecond);

void BoostLongestGraph(benchmark::State& state) { with_peak(state, longest_graph(), boost_dom); }
BENCHMARK(BoostLongestGraph)->Unit(benchmark::kMillisecond);

// At the 16 MiB reply limit the text is refused once the value limit is reached: the peak is
// what the refused text cost. At the old 1 MiB limit it is read whole.
void HostileTree(benchmark::State& state) {
    // our_tree is not used here because it reports a failed parse as an error, which would end the
    // benchmark; a refusal is an expected result for this text.
    with_peak(state, hostile(static_cast<std::size_t>(state.range(0)) << 20),
              [](benchmark::State&, const std::string& text) {
                  auto value = hw::json::parse(text);
                  benchmark::DoNotOptimize(value);
              });
}
// The argument is the text size in MiB. The run count is fixed at three, so the library does not
// pick one by time.
BENCHMARK(HostileTree)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(1)->Arg(16);

void BoostHostile(benchmark::State& state) {
    with_peak(state, hostile(static_cast<std::size_t>(state.range(0)) << 20), boost_dom);
}
BENCHMARK(BoostHostile)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(1)->Arg(16);

void ReadSnapshot(benchmark::State& state) {
    // Built before the loop, so making the text is not timed.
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
        // The size is known only after writing. The view does not change, so the last size holds
        // for each run.
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(WriteStateView)->Unit(benchmark::kMillisecond);

void BoostSerializeStateView(benchmark::State& state) {
    // Boost's document is parsed from our own output for the same view, so both writers have the
    // same content to write. This happens before the timed loop.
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

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
