/*
 * Runs the core on three real threads and lets the test thread judge it by what the host records.
 * The constructor makes the folder and the threads, start() launches the core, and view_where()
 * walks the recorded state-changed events with a cursor, views_taken_, that the other view helpers
 * share. Waits are bounded in real time, while the core's own clock is moved by the test. The
 * destructor ends the core first and the threads after it.
 */
#include "core_fixture.hpp"

#include <random>

#include "store/session.hpp"

namespace hw::testing_support {

// The work guard keeps io_.run() from returning while nothing is queued; without it the threads
// could end before start() gives them work.
CoreFixture::CoreFixture() : work_(io_.get_executor()) {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() /
           ("hw-core-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(dir_);
    host_->set_app_data_dir(dir_);
    for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { io_.run(); });
}

CoreFixture::~CoreFixture() {
    // core_ is empty when a test never called start() or has reset it, and then there is nothing
    // to shut down.
    if (core_) {
        std::promise<void> reply;
        auto done = reply.get_future();
        if (core_->send({CoreCommand::Shutdown{std::move(reply)}})) {
            done.wait_for(std::chrono::seconds(30));
        }
    }
    // The order matters: stop() makes run() return, join() waits for handlers still running, and
    // only then does the folder go, so no handler of io_ is using it.
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

LocalSettings CoreFixture::test_settings() {
    LocalSettings s = LocalSettings::defaults();
    s.serverUrl = "https://settings.test";
    s.deviceId = "device-1";
    return s;
}

Session CoreFixture::session_of(std::string username, std::string token, std::string server) {
    Session s;
    s.server = std::move(server);
    // Built before username is moved from on the next line; "ann" gives "id-ann".
    s.user_id = "id-" + username;
    s.username = std::move(username);
    s.token = std::move(token);
    return s;
}

void CoreFixture::start(std::optional<Session> session, std::shared_ptr<ServerLink> link,
                        LocalSettings settings) {
    CoreOptions options;
    options.executor = io_.get_executor();
    options.clock = clock_;
    options.link = std::move(link);
    options.seed = 7;
    core_ = start_core(host_, detector_, std::move(settings), std::move(session), vault_,
                       std::move(options));
}

void CoreFixture::store_session(const Session& session) {
    // A failed assertion returns from this helper only; the calling test carries on.
    ASSERT_TRUE(save_session(*vault_, dir_, session));
}

// Views that `pred` rejects are used up too. With views_taken_ at 2 and five views recorded, a
// match on the fourth leaves the cursor at 4 and the fifth for the next call.
StateView CoreFixture::view_where(const std::function<bool(const StateView&)>& pred,
                                  const std::string& what) {
    std::optional<StateView> found;
    std::size_t taken = views_taken_;
    const bool ok = host_->wait_until([&](const FakeHost::Recording& r) {
        // The recording is scanned from its start at each check, so `seen` begins at zero again,
        // while `taken` outlives the check and keeps rejected views from being tested twice.
        std::size_t seen = 0;
        for (const auto& event : r.events) {
            if (event.name != "state-changed") continue;
            if (seen++ < taken) continue;
            auto view = read_json<StateView>(event.payload);
            if (!view) {
                ADD_FAILURE() << "unreadable state-changed payload: " << view.error();
                // Counting the unreadable view as taken reports it once, not at each later check.
                taken = seen;
                continue;
            }
            taken = seen;
            if (pred(*view)) {
                found = std::move(*view);
                return true;
            }
        }
        return false;
    });
    views_taken_ = taken;
    if (!ok || !found) {
        ADD_FAILURE() << "no published view with " << what;
        return {};
    }
    return *found;
}

StateView CoreFixture::advance_to_evaluation(std::uint64_t ms) {
    const std::size_t before = views_published();
    if (views_taken_ < before) {
        ADD_FAILURE() << (before - views_taken_) << " published views were not looked at";
    }
    // The cursor moves before the clock does. The other way round, a quick publish from a pool
    // thread could be counted as old and next_view() would wait for one that never comes.
    views_taken_ = before;
    clock_->advance_ms(ms);
    return next_view();
}

std::size_t CoreFixture::views_published() const {
    return host_->recording().payloads("state-changed").size();
}

bool CoreFixture::eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the time, so it is tried at least once even with a limit of
    // zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool CoreFixture::core_ended(std::chrono::milliseconds limit) const {
    return eventually([&] { return !core_->commands.connected(); }, limit);
}

}  // namespace hw::testing_support
