#include "shell/run.hpp"

#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "platform/linux/linux_detector.hpp"
#include "shell/application.hpp"
#include "shell/context.hpp"
#include "shell/run_events.hpp"
#include "shell/startup.hpp"
#include "store/secret_memory.hpp"
#include "store/secret_service_store.hpp"

namespace hw::shell {

namespace {

constexpr int kFatalExit = 101;
constexpr int kWorkerThreads = 3;
constexpr int kBlockingThreads = 2;  // each password hash takes 64 MiB

[[noreturn]] void end_process(int code) {
    std::fflush(nullptr);
    // Threads of the runtime and the detector may still run; nothing is left to save.
    ::_exit(code);
}

[[noreturn]] void fatal(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    end_process(kFatalExit);
}

SecondInstance this_launch() {
    SecondInstance launch;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string all{std::istreambuf_iterator<char>(cmdline), {}};
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\0', start);
        launch.args.push_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::error_code error;
    launch.cwd = std::filesystem::current_path(error).string();
    return launch;
}

void register_commands(Desktop& desktop, std::shared_ptr<CommandContext> commands) {
    desktop.set_command_handler([commands](CommandCall call) {
        Invocation invocation{
            .command = std::move(call.command),
            .payload = InvokePayload(std::move(call.args)),
            .reply = Reply([answer = std::move(call.answer)](bool ok, json::Value value) {
                answer(ok, std::move(value));
            }),
        };
        invoke_or_refuse(std::move(invocation), commands);
    });
}

}  // namespace

void run() {
    // A core dump would hold the session token and any password being hashed.
    if (auto off = disable_core_dumps(); !off)
        std::fprintf(stderr, "[app] could not switch core dumps off: %s\n", off.error().c_str());

    auto context = build_context_on_startup_thread();
    if (!context) fatal(context.error().text);

    auto built = make_desktop(context->desktop_config());
    if (!built) fatal("error while building Hearthwick: " + built.error());
    std::shared_ptr<DesktopApp> desktop = *built;
    auto app = std::make_shared<Application>(desktop);

    auto autostart =
        current_user_autostart(std::string(context->identifier), std::string(context->product_name));

    auto claimed = desktop->claim_single_instance(
        this_launch(), [app](SecondInstance launch) { on_second_instance(app, launch); });
    if (!claimed) fatal("error while building Hearthwick: " + claimed.error());
    if (!*claimed) end_process(0);

    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkerThreads; ++i) workers.emplace_back([&io] { io.run(); });
    boost::asio::thread_pool blocking(kBlockingThreads);

    auto vault = std::make_shared<SecretServiceStore>();
    auto commands = std::make_shared<CommandContext>(CommandContext{
        .host = app,
        .vault = vault,
        .autostart = autostart,
        .core = [app] { return app->core(); },
        .runtime = {io.get_executor(), blocking.get_executor()},
        .tls_roots_pem = {},
    });
    register_commands(*desktop, commands);

    SetupServices services{
        .make_detector = [] { return std::make_shared<LinuxDetector>(); },
        .vault = vault,
        .set_session_end_hook = [](std::function<void()> hook) { set_session_end_hook(std::move(hook)); },
        .start_core = start_core,
        .core_options = {},
    };
    services.core_options.executor = io.get_executor();

    auto ended = desktop->run([&] { return setup(app, services); },
                              [&](RunEvent& event) { on_run_event(*app, event); });
    if (!ended)
        fatal("Failed to setup app: error encountered during setup hook: " + ended.error());
    end_process(*ended);
}

}  // namespace hw::shell
