#include "commands/dispatch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <exception>
#include <string_view>
#include <tuple>

#include "commands/args.hpp"
#include "commands/local_commands.hpp"
#include "commands/outcome.hpp"
#include "commands/server_commands.hpp"

namespace hw {

namespace {

using boost::asio::awaitable;

using MainEntry = Outcome (*)(CommandContext&, const Invocation&);
using TaskEntry = awaitable<Outcome> (*)(CommandContext&, const Invocation&);

struct CommandEntry {
    std::string_view name;
    MainEntry main = nullptr;  // exactly one of the two is set
    TaskEntry task = nullptr;
};

// Reads the arguments in the order of keys; the first that cannot be read refuses the call
// and the body does not run.
template <class... A, class Body>
Outcome read_and_run_main(const Invocation& inv,
                          const std::array<std::string_view, sizeof...(A)>& keys, Body body) {
    auto args = read_arguments<A...>(inv.command, inv.payload, keys);
    if (!args) return refusal(std::move(args.error()));
    return to_outcome(std::apply(body, std::move(*args)));
}

template <class... A, class Body>
awaitable<Outcome> read_and_run(const Invocation& inv,
                                std::array<std::string_view, sizeof...(A)> keys, Body body) {
    auto args = read_arguments<A...>(inv.command, inv.payload, keys);
    if (!args) co_return refusal(std::move(args.error()));
    co_return to_outcome(co_await std::apply(body, std::move(*args)));
}

// The seven local commands.

Outcome run_get_state(CommandContext& ctx, const Invocation& inv) {
    auto core = ctx.core ? ctx.core() : std::nullopt;
    if (!core) return refusal(state_not_managed_text(inv.command, "core"));
    return to_value(get_state(*core));
}

Outcome run_get_local_settings(CommandContext& ctx, const Invocation&) {
    return to_outcome(get_local_settings(ctx));
}

Outcome run_update_local_settings(CommandContext& ctx, const Invocation& inv) {
    return read_and_run_main<LocalSettingsPatch>(
        inv, {"patch"}, [&](LocalSettingsPatch patch) { return update_local_settings(ctx, patch); });
}

Outcome run_clear_recent_apps(CommandContext& ctx, const Invocation&) {
    return to_outcome(clear_recent_apps(ctx));
}

Outcome run_get_autostart(CommandContext& ctx, const Invocation&) {
    return to_outcome(get_autostart(ctx));
}

Outcome run_set_autostart(CommandContext& ctx, const Invocation& inv) {
    return read_and_run_main<bool>(inv, {"on"}, [&](bool on) { return set_autostart(ctx, on); });
}

Outcome run_close_dashboard(CommandContext& ctx, const Invocation&) {
    close_dashboard(ctx);
    return json::Value();
}

// The eighteen server commands.

awaitable<Outcome> run_check_server(CommandContext& ctx, const Invocation& inv) {
    return read_and_run<std::string>(
        inv, {"url"}, [&ctx](std::string url) { return check_server(ctx, std::move(url)); });
}

awaitable<Outcome> run_sign_up(CommandContext& ctx, const Invocation& inv) {
    return read_and_run<std::string, std::string, std::string>(
        inv, {"server", "username", "password"},
        [&ctx](std::string server, std::string username, std::string password) {
            return sign_up(ctx, std::move(server), std::move(username), std::move(password));
        });
}

awaitable<Outcome> run_log_in(CommandContext& ctx, const Invocation& inv) {
    return read_and_run<std::string, std::string, std::string>(
        inv, {"server", "username", "password"},
        [&ctx](std::string server, std::string username, std::string password) {
            return log_in(ctx, std::move(server), std::move(username), std::move(password));
        });
}

awaitable<Outcome> run_recover(CommandContext& ctx, const Invocation& inv) {
    return read_and_run<std::string, std::string, std::string, std::string>(
        inv, {"server", "username", "recoveryCode", "newPassword"},
        [&ctx](std::string server, std::string username, std::string code, std::string password) {
            return recover(ctx, std::move(server), std::move(username), std::move(code),
                           std::move(password));
        });
}

awaitable<Outcome> run_log_out(CommandContext& ctx, const Invocation&) {
    co_return to_outcome(co_await log_out(ctx));
}

awaitable<Outcome> run_change_password(CommandContext& ctx, const Invocation& inv) {
    return read_and_run<std::string, std::string>(
        inv, {"oldPassword", "newPassword"}, [&ctx](std::string old_password, std::string next) {
            return change_password(ctx, std::move(old_password), std::move(next));
        });
}

awaitable<Outcome> run_regen_recovery_code(CommandContext& ctx, const Invocation& inv) {
    return read_and_run<std::string>(inv, {"password"}, [&ctx](std::string password) {
        return regen_recovery_code(ctx, std::move(password));
    });
}

awaitable<Outcome> run_delete_account(CommandContext& ctx, const Invocation& inv) {
    return read_and_run<std::string>(inv, {"password"}, [&ctx](std::string password) {
        return delete_account(ctx, std::move(password));
    });
}

awaitable<Outcome> run_send_friend_request(CommandContext& ctx, const Invocation& inv) {
    return read_and_run<std::string>(inv, {"username"}, [&ctx](std::string username) {
        return send_friend_request(ctx, std::move(username));
    });
}

awaitable<Outcome> run_accept_request(CommandContext& ctx, const Invocation& inv) {
    return read_and_run<std::string>(
        inv, {"id"}, [&ctx](std::string id) { return accept_request(ctx, std::move(id)); });
}

awaitable<Outcome> run_decline_request(CommandContext& ctx, const Invocation& inv) {
    return read_and_run<std::string>(
        inv, {"id"}, [&ctx](std::string id) { return decline_request(ctx, std::move(id)); });
}

awaitable<Outcome> run_remove_friend(CommandContext& ctx, const Invocation& inv) {
    return read_and_run<std::string>(
        inv, {"userId"}, [&ctx](std::string id) { return remove_friend(ctx, std::move(id)); });
}

awaitable<Outcome> run_block_user(CommandContext& ctx, const Invocation& inv) {
    return read_and_run<std::string>(
        inv, {"userId"}, [&ctx](std::string id) { return block_user(ctx, std::move(id)); });
}

awaitable<Outcome> run_unblock_user(CommandContext& ctx, const Invocation& inv) {
    return read_and_run<std::string>(
        inv, {"userId"}, [&ctx](std::string id) { return unblock_user(ctx, std::move(id)); });
}

awaitable<Outcome> run_set_visibility(CommandContext& ctx, const Invocation& inv) {
    return read_and_run<std::string, Visibility>(
        inv, {"userId", "level"}, [&ctx](std::string id, Visibility level) {
            return set_visibility(ctx, std::move(id), level);
        });
}

awaitable<Outcome> run_set_invisible(CommandContext& ctx, const Invocation& inv) {
    return read_and_run<bool>(inv, {"on"}, [&ctx](bool on) { return set_invisible(ctx, on); });
}

awaitable<Outcome> run_set_default_visibility(CommandContext& ctx, const Invocation& inv) {
    return read_and_run<Visibility>(
        inv, {"level"}, [&ctx](Visibility level) { return set_default_visibility(ctx, level); });
}

awaitable<Outcome> run_set_display_name(CommandContext& ctx, const Invocation& inv) {
    return read_and_run<std::string>(inv, {"name"}, [&ctx](std::string name) {
        return set_display_name(ctx, std::move(name));
    });
}

constexpr std::array<CommandEntry, 25> commands{{
    {"get_state", run_get_state, nullptr},
    {"get_local_settings", run_get_local_settings, nullptr},
    {"update_local_settings", run_update_local_settings, nullptr},
    {"clear_recent_apps", run_clear_recent_apps, nullptr},
    {"get_autostart", run_get_autostart, nullptr},
    {"set_autostart", run_set_autostart, nullptr},
    {"close_dashboard", run_close_dashboard, nullptr},
    {"check_server", nullptr, run_check_server},
    {"sign_up", nullptr, run_sign_up},
    {"log_in", nullptr, run_log_in},
    {"recover", nullptr, run_recover},
    {"log_out", nullptr, run_log_out},
    {"change_password", nullptr, run_change_password},
    {"regen_recovery_code", nullptr, run_regen_recovery_code},
    {"delete_account", nullptr, run_delete_account},
    {"send_friend_request", nullptr, run_send_friend_request},
    {"accept_request", nullptr, run_accept_request},
    {"decline_request", nullptr, run_decline_request},
    {"remove_friend", nullptr, run_remove_friend},
    {"block_user", nullptr, run_block_user},
    {"unblock_user", nullptr, run_unblock_user},
    {"set_visibility", nullptr, run_set_visibility},
    {"set_invisible", nullptr, run_set_invisible},
    {"set_default_visibility", nullptr, run_set_default_visibility},
    {"set_display_name", nullptr, run_set_display_name},
}};

const CommandEntry* find_command(std::string_view name) {
    for (const auto& entry : commands) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

CmdError internal_error(std::string_view what) {
    return CmdError{"internal", "Internal error: " + std::string(what)};
}

// The task of one server command: owns the invocation and a share of the context until it
// has answered.
awaitable<void> run_task(std::shared_ptr<CommandContext> ctx, Invocation inv, TaskEntry entry) {
    Outcome outcome;
    try {
        outcome = co_await entry(*ctx, inv);
    } catch (const std::exception& e) {
        outcome = failure(internal_error(e.what()));
    } catch (...) {
        outcome = failure(internal_error("unknown failure"));
    }
    answer(inv.reply, std::move(outcome));
}

}  // namespace

bool invoke_handler(Invocation& invocation, const std::shared_ptr<CommandContext>& ctx) noexcept {
    const CommandEntry* entry = find_command(invocation.command);
    if (!entry) return false;
    if (entry->main) {
        // A broken invariant here ends the program (noexcept), as on any main-thread fault.
        answer(invocation.reply, entry->main(*ctx, invocation));
        return true;
    }
    // Each task on a strand of its own: the REST client's operations of one request
    // (deadline, socket) must not run at the same time on two workers.
    boost::asio::co_spawn(boost::asio::make_strand(ctx->runtime.workers),
                          run_task(ctx, std::move(invocation), entry->task),
                          boost::asio::detached);
    return true;
}

void invoke_or_refuse(Invocation invocation, const std::shared_ptr<CommandContext>& ctx) noexcept {
    if (!invoke_handler(invocation, ctx)) {
        invocation.reply.reject(json::Value(command_not_found_text(invocation.command)));
    }
}

}  // namespace hw
