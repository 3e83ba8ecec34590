#include "shell/context.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

#include "app/config.hpp"
#include "app/icons.hpp"
#include "app/permissions.hpp"

namespace hw::shell {

DesktopConfig AppContext::desktop_config() const {
    return DesktopConfig{
        .identifier = std::string(identifier),
        .product_name = std::string(product_name),
        .access_list = access_list,
        .window_icon_png = window_icon_png,
    };
}

AppContext build_context() {
    return AppContext{
        .product_name = app::kProductName,
        .version = app::kVersion,
        .identifier = app::kIdentifier,
        .package_name = app::kPackageName,
        .package_description = app::kPackageDescription,
        .content_security_policy = app::kContentSecurityPolicy,
        .access_list = app::resolve_access_list(),
        .window_icon_png = std::string(app::icons::program_icon_png),
    };
}

namespace {

struct ThreadResult {
    std::optional<AppContext> context;
    std::string failure;
};

void* context_creation_thread(void* data) {
    auto* result = static_cast<ThreadResult*>(data);
    try {
        result->context = build_context();
    } catch (const std::exception& e) {
        result->failure = e.what();
    } catch (...) {
        result->failure = "unknown failure";
    }
    return nullptr;
}

}  // namespace

std::expected<AppContext, ContextFailure> build_context_on_startup_thread(std::size_t stack_size) {
    ThreadResult result;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread{};
    if (error == 0) error = pthread_create(&thread, &attributes, context_creation_thread, &result);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        return std::unexpected(ContextFailure{ContextFailure::Kind::ThreadNotStarted,
                                              std::string("unable to create thread with 8MiB stack: ") +
                                                  std::strerror(error)});
    pthread_join(thread, nullptr);
    if (!result.context)
        return std::unexpected(ContextFailure{
            ContextFailure::Kind::BuildFailed,
            "creating the generated application context failed: " + result.failure});
    return std::move(*result.context);
}

}  // namespace hw::shell
