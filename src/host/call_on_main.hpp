// Running a function on the main thread and keeping its result, over anything
// with run_on_main_and_wait (the Host the core sees, the Desktop the shell is
// built on). Standard library only.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace hw {

namespace detail {
template <class T>
struct is_expected : std::false_type {};
template <class T>
struct is_expected<std::expected<T, std::string>> : std::true_type {};
}  // namespace detail

// Runs `f` on the main thread (at once when called there) and returns its
// result, or the error when the job could not run. A result that is itself
// std::expected<T, std::string> is returned as it is, the two errors merged.
// `f` may refer to the caller's stack: run_on_main_and_wait returns only once
// the job has run or can no longer run.
template <class Runner, class F>
auto call_on_main(Runner& runner, F&& f) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        return runner.run_on_main_and_wait(std::function<void()>([&f] { f(); }));
    } else {
        using Result = std::conditional_t<detail::is_expected<R>::value, R, std::expected<R, std::string>>;
        std::optional<R> result;
        auto ran = runner.run_on_main_and_wait([&] { result.emplace(f()); });
        if (!ran) return Result(std::unexpected(std::move(ran.error())));
        if (!result) return Result(std::unexpected(std::string("the job did not run")));
        return Result(std::move(*result));
    }
}

}  // namespace hw
