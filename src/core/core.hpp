// Module core: the presence engine. It owns the core task (session, connection
// state, presence tracker, friends' presence, friend graph) and publishes the
// state view. Depends on model, store, net, async and the host interface.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "async/channel.hpp"
#include "core/clock.hpp"
#include "core/detector.hpp"
#include "core/server_link.hpp"
#include "host/host.hpp"
#include "model/state_view.hpp"
#include "store/credential_store.hpp"
#include "store/session.hpp"
#include "store/settings.hpp"

namespace hw {

// One message to the core.
struct CoreCommand {
    struct SignIn {
        Session session;
    };
    struct SignOut {};
    struct Settings {
        LocalSettings settings;
    };
    struct Refresh {};
    struct SetInvisible {
        bool invisible = false;
    };
    struct Quit {};
    // The reply is set once the WebSocket task is stopped; when the core has
    // ended (or ends without reading this) the promise is dropped, which also
    // ends the waiter's wait.
    struct Shutdown {
        std::promise<void> reply;
    };

    std::variant<SignIn, SignOut, Settings, Refresh, SetInvisible, Quit, Shutdown> value;
};

// The last published view. The lock is held only to swap or take the pointer;
// copies are made outside it.
class SharedView {
public:
    explicit SharedView(StateView first);
    void store(std::shared_ptr<const StateView> view);
    std::shared_ptr<const StateView> load() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const StateView> view_;
};

// What the rest of the program holds of the engine.
struct CoreHandle {
    Sender<CoreCommand> commands;
    std::shared_ptr<SharedView> shared_view;

    // A full copy of the last published view.
    StateView snapshot() const;
    // Fire and forget; false once the core has ended (the message is dropped).
    bool send(CoreCommand command) const { return commands.send(std::move(command)); }
};

struct CoreOptions {
    // The application's async runtime; the core runs on a strand of it.
    boost::asio::any_io_executor executor;
    std::shared_ptr<Clock> clock = system_clock();
    // Empty: the real REST client and WebSocket task on `executor`.
    std::shared_ptr<ServerLink> link;
    // Seed of the random choice of the first source polled each turn; none draws one.
    std::optional<std::uint64_t> seed;
};

// Starts the detector and the core task. With a stored session the core signs in
// at once; otherwise it publishes the signed-out view and opens "#/welcome".
// `vault` is the store sign-out clears the token from; it has no default so a
// caller cannot clear some other store by leaving it out. A null vault throws
// std::invalid_argument before anything starts.
CoreHandle start_core(std::shared_ptr<Host> host, std::shared_ptr<Detector> detector,
                      LocalSettings settings, std::optional<Session> session,
                      std::shared_ptr<CredentialStore> vault, CoreOptions options);

}  // namespace hw
