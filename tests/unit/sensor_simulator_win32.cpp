// The simulator library on Windows and the named section the pad shares with it.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

#include "SensorLibrary.hpp"
#include "simulator/SharedReadings.hpp"

using kestrane::simulator::Layout;
using kestrane::simulator::Readings;
using kestrane::simulator::SharedFile;

namespace {

constexpr Readings kRest{};

class Simulator : public testing::Test {
protected:
    void SetUp() override
    {
        library_ = LoadLibraryA(KESTRANE_SIMULATOR_LIBRARY);
        ASSERT_NE(library_, nullptr) << GetLastError();
        entry_ = reinterpret_cast<Entry>(GetProcAddress(library_, "ShockproofGetAccelerometerData"));
        ASSERT_NE(entry_, nullptr);
    }
    void TearDown() override
    {
        if (library_)
            FreeLibrary(library_);
    }

    // The readings the library reports; it must always report a good reading.
    Readings Read()
    {
        unsigned char record[20] = {};
        EXPECT_NE(entry_(record), 0);
        return {static_cast<uint16_t>(record[4] | record[5] << 8), static_cast<uint16_t>(record[6] | record[7] << 8)};
    }

private:
    using Entry = int32_t(KESTRANE_SENSOR_CALL*)(void*);
    HMODULE library_ = nullptr;
    Entry entry_ = nullptr;
};

}  // namespace

// One test: the section's name is the session's, so its steps must not run beside each other.
TEST_F(Simulator, FollowsThePadAndRestsWithoutAUsableSection)
{
    // No pad yet: at rest.
    EXPECT_EQ(Read(), kRest);

    // A section of that name too small for the layout, made by something else: at rest. Windows
    // refuses a view past a section's end; Wine maps the section's whole page, which reads as zeros
    // (no layout). Either way a pad started after it ends is followed.
    HANDLE squatter = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4,
                                         kestrane::simulator::kSectionName);
    ASSERT_NE(squatter, nullptr);
    EXPECT_EQ(Read(), kRest);
    EXPECT_EQ(Read(), kRest);
    CloseHandle(squatter);

    // The pad starts at rest and its readings come through.
    auto pad = std::make_unique<SharedFile>();
    ASSERT_TRUE(pad->OpenForWriting()) << GetLastError();
    EXPECT_EQ(pad->Load(), kRest);
    EXPECT_EQ(Read(), kRest);
    pad->Store({100, 60000});
    EXPECT_EQ(Read(), (Readings{100, 60000}));

    // The pad closed: the library keeps the last readings, and a pad started again finds them.
    pad.reset();
    EXPECT_EQ(Read(), (Readings{100, 60000}));
    SharedFile again;
    ASSERT_TRUE(again.OpenForWriting());
    EXPECT_EQ(again.Load(), (Readings{100, 60000}));
    again.Store(kRest);
    EXPECT_EQ(Read(), kRest);
}
