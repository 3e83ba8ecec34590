// For tests that need a part of the desktop a bare machine may lack (an X display, a
// session bus, a secret store): without it such a test is skipped, so a developer can run
// the rest anywhere; under CI=true the part must be there, and a missing one fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace hw::test_environment {

inline bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && (std::string_view(ci) == "true" || std::string_view(ci) == "1");
}

}  // namespace hw::test_environment

// Returns from the test (or its SetUp) like GTEST_SKIP and takes a message the same way;
// under CI it records a fatal failure instead. Built as gtest's own GTEST_SKIP and
// GTEST_FAIL are, with the kind of result chosen at run time.
#define HW_SKIP_UNLESS_CI                                                                 \
    return ::testing::internal::AssertHelper(                                             \
               ::hw::test_environment::in_ci() ? ::testing::TestPartResult::kFatalFailure \
                                               : ::testing::TestPartResult::kSkip,        \
               __FILE__, __LINE__,                                                        \
               ::hw::test_environment::in_ci()                                            \
                   ? "CI=true, yet the test's environment is missing"                     \
                   : "") = ::testing::Message()
