#pragma once
// What a command reaches through the application: the host (data folder, dashboard
// window), the credential vault, start at login, the managed CoreHandle and the runtime.

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/autostart.hpp"
#include "core/core.hpp"
#include "host/host.hpp"
#include "store/credential_store.hpp"

namespace hw {

struct CommandRuntime {
    // The async runtime's workers: the eighteen server commands run here.
    boost::asio::any_io_executor workers;
    // The pool for blocking work: password hashing runs here, one job per password.
    boost::asio::any_io_executor blocking;
};

struct CommandContext {
    std::shared_ptr<Host> host;
    std::shared_ptr<CredentialStore> vault;
    std::shared_ptr<Autostart> autostart;
    // The managed CoreHandle; none until setup has made it managed state.
    std::function<std::optional<CoreHandle>()> core;
    CommandRuntime runtime;
    // Extra trusted TLS roots (PEM) for the REST clients the commands build, beside the
    // system's; empty in the program, a test server's own authority in tests.
    std::string tls_roots_pem;
};

}  // namespace hw
