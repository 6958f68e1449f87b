// The default library for Windows, opened by path. Wine has no Sensor API, so it stands for a computer
// without an accelerometer: rest as a good reading, so the window stays where it is, and no harm done.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "TestLibrary.hpp"
#include "layer/Library.hpp"

TEST(SensorApiLibrary, WithoutASensorReportsRestAndUnloads)
{
    void* library = testlib::OpenLibrary(KESTRANE_SENSORAPI_LIBRARY);
    ASSERT_NE(library, nullptr) << testlib::LibraryError();
    const auto entry = reinterpret_cast<kestrane::os::SensorEntryPoint>(
        testlib::LibrarySymbol(library, "ShockproofGetAccelerometerData"));
    ASSERT_NE(entry, nullptr);
    for (int call = 0; call < 3; ++call) {
        unsigned char record[20];
        std::fill(std::begin(record), std::end(record), 0xAA);
        EXPECT_EQ(entry(record), 1) << "call " << call;
        EXPECT_EQ(record[4] | record[5] << 8, 32768) << "call " << call;
        EXPECT_EQ(record[6] | record[7] << 8, 32768) << "call " << call;
    }
    testlib::CloseLibrary(library);
    // Its reading thread ends a second after the last call and releases it; allow it plenty of time.
    const auto loaded = [&] {
        HMODULE module = nullptr;
        return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  reinterpret_cast<LPCSTR>(entry), &module) != FALSE;
    };
    for (int wait = 0; wait < 300 && loaded(); ++wait)
        Sleep(100);
    EXPECT_FALSE(loaded()) << "the library is still loaded";
}
