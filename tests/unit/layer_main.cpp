#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "layer/Forms.hpp"

// The platform makes the application object before anything else runs; so do the tests.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // No display needed, not even to list the tests.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt wants a runtime folder private to the user; where the session has none (a build run from a
    // console, CI), the tests get one of their own rather than a warning on every run.
    std::string runtime;
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        runtime = (std::filesystem::temp_directory_path() / "kestrane-layer-runtime-XXXXXX").string();
        if (mkdtemp(runtime.data()))
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        else
            runtime.clear();
    }
    kestrane::Application = new kestrane::TApplication;
    const int result = RUN_ALL_TESTS();
    delete kestrane::Application;
    std::error_code ignored;
    if (!runtime.empty())
        std::filesystem::remove_all(runtime, ignored);
    return result;
}
