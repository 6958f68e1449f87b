// The scripted fixture as the end-to-end tests use it: a copy in a folder with its Sensor.script.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestLibrary.hpp"
#include "layer/Library.hpp"

namespace fs = std::filesystem;

// Each row copies the fixture into a fresh folder as Sensor.dll and writes the row's script beside
// it before opening it, because the script is read when the library loads, not on a later call.
TEST(ScriptedFixture, ReadsTheScriptBesideItAtLoad)
{
    struct Call {
        int32_t result;
        uint16_t first, second;
    };
    // A script line holds a count, a result, the two readings and an optional action; blank lines
    // and text after # are skipped. In the first row, 2 7 100 200 answers two calls with 7, and
    // the last line, 1 0 300 400, then answers every later call.
    const struct {
        const char* what;
        const char* script;  // null: no script file
        std::vector<Call> calls;
    } rows[] = {
        {"steps answer their counts, the last one forever",
         "# calibration twice, then at rest\n2 7 100 200\n\n1 0 300 400   # a comment\n",
         {{7, 100, 200}, {7, 100, 200}, {0, 300, 400}, {0, 300, 400}}},
        {"no script", nullptr, {{1, 0, 0}, {1, 0, 0}}},
        {"a bad script is no script", "1 1 100 200\n1 1 70000 0\n", {{1, 0, 0}, {1, 0, 0}}},
        {"an unknown action is a bad script", "1 1 100 200 explode\n", {{1, 0, 0}}},
    };
    for (const auto& r : rows) {
        const fs::path folder = testlib::MakeTemporaryFolder();
        ASSERT_FALSE(folder.empty());
        fs::copy_file(KESTRANE_SCRIPTED_FIXTURE, folder / "Sensor.dll");
        // Without a script file, or with a bad one (70000 does not fit a 16-bit reading, explode
        // is no known action), every call returns 1 and leaves both readings zero.
        if (r.script)
            std::ofstream(folder / "Sensor.script") << r.script;
        void* library = testlib::OpenLibrary((folder / "Sensor.dll").string());
        ASSERT_NE(library, nullptr) << testlib::LibraryError();
        auto entry = reinterpret_cast<kestrane::os::SensorEntryPoint>(
            testlib::LibrarySymbol(library, "ShockproofGetAccelerometerData"));
        ASSERT_NE(entry, nullptr);
        for (std::size_t i = 0; i < r.calls.size(); ++i) {
            // Zeroed before each call; bytes 4..5 and 6..7 are read as little-endian 16-bit
            // values, the first and second readings.
            unsigned char record[20] = {};
            EXPECT_EQ(entry(record), r.calls[i].result) << r.what << ", call " << i;
            EXPECT_EQ(record[4] | record[5] << 8, r.calls[i].first) << r.what << ", call " << i;
            EXPECT_EQ(record[6] | record[7] << 8, r.calls[i].second) << r.what << ", call " << i;
        }
        // Closed before remove_all, so the folder is not deleted while the copy in it is still
        // loaded.
        testlib::CloseLibrary(library);
        fs::remove_all(folder);
    }
}
