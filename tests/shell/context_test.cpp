/*
 * Builds the application context on its start-up thread and checks what it holds, then forces the
 * thread's creation to fail and checks the error that comes back instead.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/icons.hpp"
#include "shell/context.hpp"

namespace hw::shell {
namespace {

TEST(AppContext, holds_the_compiled_configuration_the_access_list_and_the_icon) {
    auto context = build_context_on_startup_thread();
    ASSERT_TRUE(context) << context.error().text;
    EXPECT_EQ(context->product_name, "Hearthwick");
    EXPECT_EQ(context->version, "0.1.0");
    EXPECT_EQ(context->identifier, "app.hearthwick.desktop");
    // Only the length of the policy is pinned, so an edit that changes it must update this number
    // too.
    EXPECT_EQ(context->content_security_policy.size(), 132u);
    EXPECT_EQ(context->access_list.size(), 100u);
    EXPECT_EQ(context->window_icon_png, app::icons::program_icon_png);
    // The hex escape ends at 89 because P is not a hex digit.
    EXPECT_TRUE(context->window_icon_png.starts_with("\x89PNG"));

    const DesktopConfig config = context->desktop_config();
    EXPECT_EQ(config.identifier, "app.hearthwick.desktop");
    EXPECT_EQ(config.access_list.size(), 100u);
}

TEST(AppContext, a_thread_that_cannot_be_made_is_the_fatal_start_up_error) {
    // No system gives a thread a stack this large.
    auto context = build_context_on_startup_thread(std::numeric_limits<std::size_t>::max() / 2);
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error().kind, ContextFailure::Kind::ThreadNotStarted);
    // The text says 8MiB although this call asked for another size, so it does not follow the
    // argument. What comes after the colon is not compared.
    EXPECT_TRUE(context.error().text.starts_with("unable to create thread with 8MiB stack: ")) << context.error().text;
}

}  // namespace
}  // namespace hw::shell
