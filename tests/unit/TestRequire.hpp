#pragma once
// Tests that need what a developer's machine may lack (root, the Shift-JIS locale, a display) skip
// there. CI runs as root on a machine the install script prepared, with CI set to true: there such a
// test fails instead, so nothing passes as skipped that should have run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace testlib {

inline bool SkipsFail()
{
    const char* ci = std::getenv("CI");
    if (!ci)
        return false;
    const std::string_view value = ci;
    return value == "1" || value == "true" || value == "TRUE" || value == "True" || value == "yes";
}

}  // namespace testlib

// Ends the test as skipped (under CI: failed); the reason follows with <<, as after GTEST_SKIP().
#define KESTRANE_CANNOT_RUN_HERE()                                                                  \
    return GTEST_MESSAGE_(::testlib::SkipsFail() ? "CI must run this test and cannot: " : "Skipped: ", \
                          ::testlib::SkipsFail() ? ::testing::TestPartResult::kFatalFailure            \
                                                 : ::testing::TestPartResult::kSkip)
