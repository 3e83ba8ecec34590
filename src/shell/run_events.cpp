#include "shell/run_events.hpp"

#include <unistd.h>

#include <cstdio>
#include <future>

#include "shell/application.hpp"
#include "shell/dashboard.hpp"

namespace hw::shell {

namespace {

// Sends Shutdown and waits for its reply at most `limit`; a reply, a time-out
// and a lost sender end the wait alike. False when the engine is gone.
bool shut_down_engine(const Application& app, const CoreHandle& core,
                      std::chrono::milliseconds limit) {
    std::promise<void> reply;
    std::future<void> done = reply.get_future();
    if (!core.send(CoreCommand{CoreCommand::Shutdown{std::move(reply)}})) return false;
    app.times().wait_for_reply(done, limit);
    return true;
}

}  // namespace

void on_run_event(Application& app, RunEvent& event) {
    if (std::holds_alternative<RunEvent::Exit>(event.value)) {
        if (auto core = app.core()) shut_down_engine(app, *core, app.times().final_exit_wait);
        return;
    }
    auto* request = std::get_if<ExitRequest*>(&event.value);
    if (!request || (*request)->code()) return;
    (*request)->prevent();
    if (dashboard_closed_recently(app)) return;
    if (auto core = app.core()) {
        core->send(CoreCommand{CoreCommand::Quit{}});
    } else {
        // Without an engine there is nobody to quit through: exit directly.
        (void)app.request_exit(0);
    }
}

void on_session_end(Application& app) {
    if (auto core = app.core()) shut_down_engine(app, *core, app.times().session_end_wait);
    if (!app.request_exit(0)) {
        std::fflush(nullptr);
        ::_exit(0);
    }
}

}  // namespace hw::shell
