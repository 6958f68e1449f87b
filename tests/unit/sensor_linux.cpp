// The default Linux sensor library, the discovery it shares with kestrane-sensors, and that command,
// against fake device folders: IIO devices as sysfs shows them, input devices as simulated event nodes
// (devices/FakeEvents.hpp), each in a fresh temporary folder.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/Stabiliser.hpp"
#include "Printable.hpp"
#include "SamplingPolicy.hpp"
#include "devices/Accelerometers.hpp"
#include "devices/FakeEvents.hpp"
#include "system/sensor.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kestrane::linuxsensor;

namespace {

// Scale that makes one count one milli-g.
constexpr const char* kMilliG = "0.009806650\n";
// Paths under the fake root where the tests write IIO device folders and input event nodes;
// FakePlaces is given only the root, and discovery finds what is written here.
constexpr const char* kIio = "sys/bus/iio/devices/";
constexpr const char* kInput = "dev/input/";

// A folder made by mkdtemp and removed with everything in it when the object goes; each row builds
// its fake device tree in its own folder, so no row sees another's files.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern is passed through data()
        // and afterwards holds the name of the folder it created.
        std::string pattern = (fs::temp_directory_path() / "kestrane-devices-XXXXXX").string();
        // On failure path_ stays empty, and the destructor then removes nothing.
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempFolder()
    {
        // Errors are reported into this code and dropped: a destructor must not throw, and this
        // overload of remove_all does not.
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }

    // Creates any missing parent folders, then writes the file, replacing an existing one; the
    // tests use this to change a raw value or a whole device description while the library runs.
    void Write(const std::string& relative, const std::string& text) const
    {
        const fs::path file = path_ / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    // Appends the events a read of the event node returns next: type, code, value.
    void Events(const std::string& node, std::initializer_list<std::tuple<int, int, int>> events) const
    {
        // Append mode queues each call's events after those already queued, in the order given;
        // they go to a file named after the node plus .events.
        std::ofstream out(path_ / (node + ".events"), std::ios::binary | std::ios::app);
        for (const auto& [type, code, value] : events) {
            // Value-initialised, so the time fields stay zero; type and code are narrowed to the
            // struct's 16-bit fields.
            input_event e{};
            e.type = static_cast<uint16_t>(type);
            e.code = static_cast<uint16_t>(code);
            e.value = value;
            // The raw struct bytes in this machine's layout and byte order, the form a read of a
            // real event node returns.
            out.write(reinterpret_cast<const char*>(&e), sizeof e);
        }
    }

private:
    fs::path path_;
};

using Files = std::vector<std::pair<std::string, std::string>>;

// An absolute axis of a simulated input device: code, minimum, maximum, fuzz, flat, resolution, value.
std::string Abs(int code, int minimum, int maximum, int fuzz, int flat, int resolution, int value = 0)
{
    // Each axis becomes one line starting with abs, so it can sit among name and property lines of
    // a description; Abs(ABS_X, -512, 511, 4, 0, 113) gives abs 0 -512 511 4 0 113 0.
    return "abs " + std::to_string(code) + " " + std::to_string(minimum) + " " + std::to_string(maximum) + " " +
           std::to_string(fuzz) + " " + std::to_string(flat) + " " + std::to_string(resolution) + " " +
           std::to_string(value) + "\n";
}

// Motion sensors of a controller as its HID driver declares them: accelerometer property, x/y/z in
// `perG` units per g over ±`range`, gyroscope on rx/ry/rz.
std::string MotionSensors(const std::string& name, int range, int fuzz, int perG, int x = 0, int y = 0)
{
    // Z starts at perG, one g, while x and y start at the given values; the three gyroscope axes
    // share a range of ±2097152 with resolution 1024 and start at zero.
    return "name " + name + "\nproperty " + std::to_string(INPUT_PROP_ACCELEROMETER) + "\n" +
           Abs(ABS_X, -range, range, fuzz, 0, perG, x) + Abs(ABS_Y, -range, range, fuzz, 0, perG, y) +
           Abs(ABS_Z, -range, range, fuzz, 0, perG, perG) + Abs(ABS_RX, -2097152, 2097152, 16, 0, 1024) +
           Abs(ABS_RY, -2097152, 2097152, 16, 0, 1024) + Abs(ABS_RZ, -2097152, 2097152, 16, 0, 1024);
}

// Shared name for rows that need a controller with 8192 units per g; the listing test expects it
// back verbatim.
const std::string kDualShock4 = "Sony Interactive Entertainment Wireless Controller Motion Sensors";

// A fresh copy of the library per test: released at the end, so its state starts anew.
class LinuxLibrary {
public:
    explicit LinuxLibrary(const fs::path& root)
    {
        // RTLD_NOW resolves every symbol at load, so a library that cannot be bound fails here;
        // RTLD_LOCAL keeps its symbols out of the global namespace.
        handle_ = dlopen(KESTRANE_LINUX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            return;
        // The fake-root seam is optional: without it no root is set, and Loaded still asks only
        // for the handle and the entry point.
        auto setRoot = reinterpret_cast<void (*)(const char*)>(dlsym(handle_, "KestraneSensorSetFakeRoot"));
        entry_ = reinterpret_cast<int32_t (*)(void*)>(dlsym(handle_, "ShockproofGetAccelerometerData"));
        // The root is set before any call to the entry point, so the first read already sees the
        // fake tree.
        if (setRoot)
            setRoot(root.c_str());
    }
    // Release leaves handle_ null, so a test that released explicitly is not closed a second time
    // here.
    ~LinuxLibrary() { Release(); }
    LinuxLibrary(const LinuxLibrary&) = delete;
    LinuxLibrary& operator=(const LinuxLibrary&) = delete;

    // Read calls entry_ without a check, so it may only be used while this holds; after Release it
    // is false.
    bool Loaded() const { return handle_ && entry_; }
    // dlclose drops only this handle's reference; the library leaves memory once no handle holds
    // it, which the pipe test checks with RTLD_NOLOAD.
    void Release()
    {
        if (handle_)
            dlclose(handle_);
        handle_ = nullptr;
    }

    struct Reading {
        int32_t result;
        uint16_t first, second;
    };
    Reading Read() const
    {
        unsigned char record[20];
        // Filled with 0xA5 rather than zero, so a reading the library did not write cannot pass
        // for one at zero.
        std::fill(std::begin(record), std::end(record), 0xA5);
        // The int32 the entry point returns: 1 in these tests while a reading is delivered, 0 once
        // the device it read has gone.
        const int32_t result = entry_(record);
        // Bytes 4..5 and 6..7 are little-endian 16-bit readings, first then second: bytes 0xC8
        // 0x83 give 33736.
        return {result, static_cast<uint16_t>(record[4] | record[5] << 8),
                static_cast<uint16_t>(record[6] | record[7] << 8)};
    }

    // Reads until `done` holds or a generous deadline passes; the library samples every few ms and
    // looks for devices every second.
    template <typename Done>
    Reading ReadUntil(Done done) const
    {
        // One read at once, then one every 2 ms until done holds or 10 s pass; the last reading is
        // returned either way, so each caller checks it again.
        Reading r = Read();
        for (auto deadline = std::chrono::steady_clock::now() + 10s;
             !done(r) && std::chrono::steady_clock::now() < deadline; r = Read())
            std::this_thread::sleep_for(2ms);
        return r;
    }

private:
    void* handle_ = nullptr;
    int32_t (*entry_)(void*) = nullptr;
};

// Each thread of this process has one entry under /proc/self/task, so comparing counts shows
// whether releasing the library left a thread running.
std::size_t ThreadCount()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

}  // namespace

// The input devices that report acceleration, with the ranges and resolutions their Linux drivers
// declare (hid-sony, hid-playstation, hid-nintendo, hid-steam; lis3lv02d, hdaps and applesmc give no
// resolution: lis3lv02d reports milli-g over ±2000 on 12-bit parts and ±2304 on 8-bit ones, hdaps and
// applesmc -256..256 with no scale at all), and devices with x and y axes that are not accelerometers.
TEST(LinuxAccelerometers, InputDevicesOfRealDriversAreFoundAndScaledToMilliG)
{
    struct Row {
        const char* what;
        std::string description;
        double unitsPerG;  // 0: not an accelerometer
        int x, y;          // then reported
        uint16_t first, second;
        bool assumed = false;  // units per g taken from the range
    };
    const int accel = INPUT_PROP_ACCELEROMETER;
    // Expected readings are 32768 plus milli-g, first taken from y and second from x. DualShock 4:
    // x 4096 of 8192 per g is 0.5 g, second 33268; y −8192 is −1 g, first 31768. Sixaxis: y −56 of
    // 113 per g is about −496 milli-g, first 32272. Beyond the range: x 32767·16 is about 64 g,
    // second clamped to 65535.
    const Row rows[] = {
        {"DualShock 4 (hid-sony): 8192 per g over ±4 g", MotionSensors(kDualShock4, 32768, 16, 8192), 8192, 4096,
         -8192, 31768, 33268},
        {"DualSense (hid-playstation): 8192 per g over ±4 g",
         MotionSensors("Sony Interactive Entertainment DualSense Wireless Controller Motion Sensors", 32768, 16, 8192),
         8192, -8192, 2048, 33018, 31768},
        {"Sixaxis (hid-sony): 113 per g over -512..511",
         "name Sony PLAYSTATION(R)3 Controller Motion Sensors\nproperty " + std::to_string(accel) + "\n" +
             Abs(ABS_X, -512, 511, 4, 0, 113) + Abs(ABS_Y, -512, 511, 4, 0, 113) + Abs(ABS_Z, -512, 511, 4, 0, 113),
         113, 113, -56, 32272, 33768},
        {"Switch Pro Controller (hid-nintendo): 4096 per g",
         MotionSensors("Nintendo Switch Pro Controller (IMU)", 32767, 10, 4096), 4096, 2048, -4096, 31768, 33268},
        {"Steam Deck (hid-steam): 16384 per g over ±2 g", MotionSensors("Steam Deck Motion Sensors", 32768, 16, 16384),
         16384, 8192, -16384, 31768, 33268},
        {"lis3lv02d 12-bit shock sensor: milli-g over ±2000, named an accelerometer without the property",
         "name ST LIS3LV02DL Accelerometer\n" + Abs(ABS_X, -2000, 2000, 3, 3, 0) + Abs(ABS_Y, -2000, 2000, 3, 3, 0) +
             Abs(ABS_Z, -2000, 2000, 3, 3, 0),
         1000, 500, -1000, 31768, 33268},
        {"lis3lv02d 8-bit part: milli-g over ±2304, not 13 % low",
         "name ST LIS3LV02DL Accelerometer\n" + Abs(ABS_X, -2304, 2304, 1, 1, 0) + Abs(ABS_Y, -2304, 2304, 1, 1, 0) +
             Abs(ABS_Z, -2304, 2304, 1, 1, 0),
         1000, 500, -1000, 31768, 33268},
        {"hdaps (ThinkPad): ±256, no scale in its driver, x and y only",
         "name hdaps\n" + Abs(ABS_X, -256, 256, 4, 4, 0) + Abs(ABS_Y, -256, 256, 4, 4, 0), 128, 64, -128, 31768, 33268,
         true},
        {"applesmc (Apple laptops): ±256, no scale in its driver",
         "name applesmc\n" + Abs(ABS_X, -256, 256, 4, 4, 0) + Abs(ABS_Y, -256, 256, 4, 4, 0), 128, -256, 256, 34768,
         30768, true},
        {"a resolution without the accelerometer property is per millimetre, not per g: the range counts",
         "name Example Accelerometer\n" + Abs(ABS_X, -512, 512, 0, 0, 42) + Abs(ABS_Y, -512, 512, 0, 0, 42), 256, 128,
         -256, 31768, 33268, true},
        {"a reading beyond the range is kept, clamped only at 0..65535", MotionSensors(kDualShock4, 32768, 16, 8192), 8192,
         32767 * 16, 0, 32768, 65535},
        {"Wii Remote (hid-wiimote): acceleration on rx/ry/rz, no x and y",
         "name Nintendo Wii Remote Accelerometer\n" + Abs(ABS_RX, -500, 500, 2, 4, 0) +
             Abs(ABS_RY, -500, 500, 2, 4, 0) + Abs(ABS_RZ, -500, 500, 2, 4, 0),
         0, 0, 0, 0, 0},
        {"a touchpad", "name SynPS/2 Synaptics TouchPad\nproperty 0\n" + Abs(ABS_X, 1472, 5470, 0, 0, 42) +
                           Abs(ABS_Y, 1408, 4498, 0, 0, 75),
         0, 0, 0, 0, 0},
        {"a controller's sticks", "name Sony Interactive Entertainment Wireless Controller\n" +
                                      Abs(ABS_X, 0, 255, 0, 15, 0) + Abs(ABS_Y, 0, 255, 0, 15, 0),
         0, 0, 0, 0, 0},
    };
    // Each row writes only dev/input/event4 into a fresh tree, so any candidate found must be that
    // node.
    for (const Row& r : rows) {
        const TempFolder tree;
        tree.Write("dev/input/event4", r.description);
        const Places places = FakePlaces(tree.Path());
        const auto found = FindAccelerometers(places);
        // Zero units per g marks a device that must not be taken for an accelerometer: an empty
        // result ends the row, nothing is opened.
        if (r.unitsPerG == 0) {
            EXPECT_TRUE(found.empty()) << r.what;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << r.what;
        EXPECT_EQ(found[0].kind, Kind::Input) << r.what;
        EXPECT_EQ(found[0].path, (tree.Path() / "dev/input/event4").string()) << r.what;
        // Where the driver gives no usable resolution the expected units per g are half the axis
        // maximum, with unitsAssumed set: ±256 gives 128 for hdaps and applesmc, ±512 gives 256
        // for the per-millimetre row.
        EXPECT_EQ(found[0].unitsPerG, r.unitsPerG) << r.what;
        EXPECT_EQ(found[0].unitsAssumed, r.assumed) << r.what;
        // Every device here can be opened, so no candidate carries a problem.
        EXPECT_EQ(found[0].problem, "") << r.what;
        // Opened through the same Places, so reading goes to the tree discovery looked at.
        const auto device = OpenDevice(places, found[0]);
        ASSERT_NE(device, nullptr) << r.what;
        uint16_t first = 0, second = 0;
        // Before any queued event the values in the description count; x and y start at zero here,
        // the middle 32768 on both readings.
        ASSERT_TRUE(device->Read(first, second)) << r.what;
        EXPECT_EQ(first, 32768) << r.what << ": at rest before any event";
        EXPECT_EQ(second, 32768) << r.what << ": at rest before any event";
        // One frame: x, y, then the report that ends it; without the report the values would not
        // yet count.
        tree.Events("dev/input/event4", {{EV_ABS, ABS_X, r.x}, {EV_ABS, ABS_Y, r.y}, {EV_SYN, SYN_REPORT, 0}});
        ASSERT_TRUE(device->Read(first, second)) << r.what;
        // applesmc, for one: x −256 at 128 per g is −2 g, second 30768; y 256 is 2 g, first 34768.
        EXPECT_EQ(first, r.first) << r.what;
        EXPECT_EQ(second, r.second) << r.what;
    }
}

// The order the library tries devices in, which kestrane-sensors lists: the display's IIO sensor, other
// IIO ones, then input devices, each kind by number; those it may not read are listed and passed over.
TEST(LinuxAccelerometers, CandidatesComeInTheOrderTheyAreTried)
{
    const TempFolder tree;
    const std::string iio = kIio, input = kInput;
    // Three plain IIO accelerometers with x and y and nothing saying where they sit; they keep
    // number order among themselves.
    for (const char* device : {"iio:device1", "iio:device7", "iio:device12"}) {
        tree.Write(iio + device + "/in_accel_x_raw", "0\n");
        tree.Write(iio + device + "/in_accel_y_raw", "0\n");
    }
    // The accel-display label puts device7 first despite its number.
    tree.Write(iio + "iio:device7/label", "accel-display\n");
    tree.Write(iio + "iio:device7/name", "accel_3d\n");
    // A convertible's base comes after any that does not say where it is; a ChromeOS lid sensor tells its
    // place by the location attribute.
    for (const char* device : {"iio:device0", "iio:device9"}) {
        tree.Write(iio + device + "/in_accel_x_raw", "0\n");
        tree.Write(iio + device + "/in_accel_y_raw", "0\n");
    }
    // device0, labelled as the base, comes after every unplaced IIO device despite the lowest
    // number; device9's lid location puts it second with the display kind.
    tree.Write(iio + "iio:device0/label", "accel-base\n");
    tree.Write(iio + "iio:device9/location", "lid\n");
    tree.Write(iio + "iio:device9/name", "cros-ec-accel\n");
    // Only an angular-velocity channel and no accel axes: device3 is no candidate.
    tree.Write(iio + "iio:device3/in_anglvel_x_raw", "0\n");  // a gyroscope
    tree.Write(input + "event10", MotionSensors(kDualShock4, 32768, 16, 8192));
    // Written after event10 but expected before it, and event5 between them: input nodes are
    // ordered by number, not by name, in which event10 would come before event2.
    tree.Write(input + "event2", MotionSensors("Steam Deck Motion Sensors", 32768, 16, 16384));
    // A keyboard with no absolute axes is not listed.
    tree.Write(input + "event0", "name AT Translated Set 2 keyboard\n");
    // An accelerometer's node the user may not open: sysfs still tells what it is.
    tree.Write(input + "event5", MotionSensors(kDualShock4, 32768, 16, 8192));
    // With no permissions the node cannot be opened, so its description is never read; the name
    // expected for it is the lis3lv02d one from the sysfs files written next, not the DualShock 4
    // name in the description.
    fs::permissions(tree.Path() / input / "event5", fs::perms::none);
    tree.Write("sys/class/input/event5/device/name", "ST LIS3LV02DL Accelerometer\n");
    tree.Write("sys/class/input/event5/device/properties", "0\n");
    tree.Write("sys/class/input/event5/device/capabilities/abs", "7\n");
    // A node the user may not open that is no accelerometer is not listed.
    tree.Write(input + "event6", "name Power Button\n");
    // Just as unopenable, but its sysfs entries give a name and an abs capability of 0, so it is
    // left out instead of listed with a problem.
    fs::permissions(tree.Path() / input / "event6", fs::perms::none);
    tree.Write("sys/class/input/event6/device/name", "Power Button\n");
    tree.Write("sys/class/input/event6/device/capabilities/abs", "0\n");

    const auto found = FindAccelerometers(FakePlaces(tree.Path()));
    std::vector<std::string> order, problems;
    for (const Candidate& c : found) {
        // Only file names are compared, so the expected order does not depend on where the
        // temporary folder is.
        order.push_back(fs::path(c.path).filename().string());
        problems.push_back(c.problem);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"iio:device7", "iio:device9", "iio:device1", "iio:device12",
                                               "iio:device0", "event2", "event5", "event10"}));
    ASSERT_EQ(found.size(), 8u);
    EXPECT_EQ(found[0].kind, Kind::IioDisplay);
    // A display candidate's name joins the name attribute with the label, or with the location for
    // device9, by a comma.
    EXPECT_EQ(found[0].name, "accel_3d, accel-display");
    EXPECT_EQ(found[1].kind, Kind::IioDisplay);
    EXPECT_EQ(found[1].name, "cros-ec-accel, lid");
    EXPECT_EQ(found[4].kind, Kind::IioBase);
    EXPECT_EQ(found[6].name, "ST LIS3LV02DL Accelerometer");
    // Only event5, seventh, carries a problem: the failed open with the system's error text.
    EXPECT_EQ(problems, (std::vector<std::string>{"", "", "", "", "", "", "cannot be opened: Permission denied", ""}));
}

// Values count once their frame's report ends; after the kernel dropped events, the device's state is
// asked for afresh; a node that goes away is no reading.
TEST(LinuxAccelerometers, InputEventsAreTakenFrameByFrame)
{
    const TempFolder tree;
    // x starts at 0 and y at 1024; the state the node reports at opening counts before any event.
    tree.Write("dev/input/event0", MotionSensors(kDualShock4, 32768, 16, 8192, 0, 1024));
    const Places places = FakePlaces(tree.Path());
    const auto found = FindAccelerometers(places);
    ASSERT_EQ(found.size(), 1u);
    const auto device = OpenDevice(places, found[0]);
    ASSERT_NE(device, nullptr);
    uint16_t first = 0, second = 0;
    ASSERT_TRUE(device->Read(first, second));
    EXPECT_EQ(first, 32893) << "the state at opening: 1024 of 8192 per g";

    // x 8192 and z 0 with no report: the frame stays open, so the second reading keeps the old x.
    tree.Events("dev/input/event0", {{EV_ABS, ABS_X, 8192}, {EV_ABS, ABS_Z, 0}});
    ASSERT_TRUE(device->Read(first, second));
    EXPECT_EQ(second, 32768) << "a frame without its report yet";
    // The report closes the frame: x 8192 is 1 g, second 33768; y was not in the frame and keeps
    // 32893.
    tree.Events("dev/input/event0", {{EV_SYN, SYN_REPORT, 0}});
    ASSERT_TRUE(device->Read(first, second));
    EXPECT_EQ(second, 33768) << "the frame, reported";
    EXPECT_EQ(first, 32893);

    // The description is rewritten to x −4096 and y −8192, the state a fresh query after the drop
    // finds.
    tree.Write("dev/input/event0", MotionSensors(kDualShock4, 32768, 16, 8192, -4096, -8192));
    // Neither the 100 before the drop nor the 200 after it is used: x −4096 is −0.5 g, second
    // 32268; y −8192 is −1 g, first 31768.
    tree.Events("dev/input/event0", {{EV_ABS, ABS_X, 100}, {EV_SYN, SYN_DROPPED, 0}, {EV_ABS, ABS_X, 200},
                                     {EV_SYN, SYN_REPORT, 0}});
    ASSERT_TRUE(device->Read(first, second));
    EXPECT_EQ(second, 32268) << "after dropped events, the device's own state";
    EXPECT_EQ(first, 31768);

    // With the node gone Read returns false.
    fs::remove(tree.Path() / "dev/input/event0");
    EXPECT_FALSE(device->Read(first, second)) << "the device went away";
}

TEST(LinuxSensorLibrary, ReadsTheChosenDeviceInMilliGAroundTheMiddle)
{
    // files are relative path and content pairs written under the fake root; result and the two
    // readings are what the first call to the entry point returns.
    struct Row {
        const char* what;
        Files files;
        int32_t result;
        uint16_t first, second;
    };
    // Most rows use one IIO device, number 0; the ordering rows name every device in full.
    const std::string dev0 = std::string(kIio) + "iio:device0/";
    // Readings are 32768 plus milli-g, first from y and second from x: at the milli-g scale, x
    // −500 and y 1000 give second 32268 and first 33768. Offsets: y 100 plus the shared 20 is
    // first 32888; x 100 takes its own −50 instead, second 32818. Clamping: y 40000 gives 65535, x
    // −40000 gives 0.
    const Row rows[] = {
        {"no device at all: at rest", {}, 1, 32768, 32768},
        {"a device without a y axis is not used: at rest",
         {{dev0 + "in_accel_x_raw", "5\n"}, {dev0 + "in_accel_scale", kMilliG}}, 1, 32768, 32768},
        {"the first reading comes from y, the second from x",
         {{dev0 + "in_accel_x_raw", "-500\n"}, {dev0 + "in_accel_y_raw", "1000\n"}, {dev0 + "in_accel_scale", kMilliG}},
         1, 33768, 32268},
        {"offsets are added before scaling, an axis's own first",
         {{dev0 + "in_accel_x_raw", "100\n"},
          {dev0 + "in_accel_y_raw", "100\n"},
          {dev0 + "in_accel_offset", "20\n"},
          {dev0 + "in_accel_x_offset", "-50\n"},
          {dev0 + "in_accel_scale", kMilliG}},
         1, 32888, 32818},
        {"an axis's own scale, and none means m/s²",
         {{dev0 + "in_accel_x_raw", "100\n"}, {dev0 + "in_accel_x_scale", "0.019613300\n"}, {dev0 + "in_accel_y_raw", "10\n"}},
         1, 33788, 32968},
        {"clamped to 0..65535",
         {{dev0 + "in_accel_x_raw", "-40000\n"}, {dev0 + "in_accel_y_raw", "40000\n"}, {dev0 + "in_accel_scale", kMilliG}},
         1, 65535, 0},
        {"the lowest number among the devices that offer x and y",
         {{std::string(kIio) + "iio:device0/in_accel_x_raw", "1\n"},
          {std::string(kIio) + "iio:device10/in_accel_x_raw", "10\n"},
          {std::string(kIio) + "iio:device10/in_accel_y_raw", "10\n"},
          {std::string(kIio) + "iio:device2/in_accel_x_raw", "2\n"},
          {std::string(kIio) + "iio:device2/in_accel_y_raw", "2\n"},
          {std::string(kIio) + "iio:device2/in_accel_scale", kMilliG},
          {std::string(kIio) + "iio:device10/in_accel_scale", kMilliG}},
         1, 32770, 32770},
        {"one that does not say where it is before the base's",
         {{std::string(kIio) + "iio:device1/in_accel_x_raw", "1\n"},
          {std::string(kIio) + "iio:device1/in_accel_y_raw", "1\n"},
          {std::string(kIio) + "iio:device1/label", "accel-base\n"},
          {std::string(kIio) + "iio:device3/in_accel_x_raw", "3\n"},
          {std::string(kIio) + "iio:device3/in_accel_y_raw", "3\n"},
          {std::string(kIio) + "iio:device1/in_accel_scale", kMilliG},
          {std::string(kIio) + "iio:device3/in_accel_scale", kMilliG}},
         1, 32771, 32771},
        {"the display's sensor before a lower number",
         {{std::string(kIio) + "iio:device1/in_accel_x_raw", "1\n"},
          {std::string(kIio) + "iio:device1/in_accel_y_raw", "1\n"},
          {std::string(kIio) + "iio:device1/label", "accel-base\n"},
          {std::string(kIio) + "iio:device7/in_accel_x_raw", "7\n"},
          {std::string(kIio) + "iio:device7/in_accel_y_raw", "7\n"},
          {std::string(kIio) + "iio:device7/label", "accel-display\n"},
          {std::string(kIio) + "iio:device1/in_accel_scale", kMilliG},
          {std::string(kIio) + "iio:device7/in_accel_scale", kMilliG}},
         1, 32775, 32775},
        {"the mount matrix turns the sensor into the device's frame",
         {{dev0 + "in_accel_x_raw", "100\n"},
          {dev0 + "in_accel_y_raw", "200\n"},
          {dev0 + "in_accel_scale", kMilliG},
          {dev0 + "in_accel_mount_matrix", "0, 1, 0; -1, 0, 0; 0, 0, 1\n"}},
         1, 32668, 32968},
        {"the matrix shared by every input channel (bmc150's in_mount_matrix) swaps the axes",
         {{dev0 + "in_accel_x_raw", "100\n"},
          {dev0 + "in_accel_y_raw", "200\n"},
          {dev0 + "in_accel_scale", kMilliG},
          {dev0 + "in_mount_matrix", "0, 1, 0; 1, 0, 0; 0, 0, 1\n"}},
         1, 32868, 32968},
        {"a matrix that mixes in z has z read",
         {{dev0 + "in_accel_x_raw", "100\n"},
          {dev0 + "in_accel_y_raw", "200\n"},
          {dev0 + "in_accel_z_raw", "300\n"},
          {dev0 + "in_accel_scale", kMilliG},
          {dev0 + "mount_matrix", "0, 0, 1; 0, 0.5, 0.5; 1, 0, 0\n"}},
         1, 33018, 33068},
        {"a device that never gave a reading leaves rest, still a zero point",
         {{dev0 + "in_accel_x_raw", "0\n"}, {dev0 + "in_accel_y_raw", "busy\n"}}, 1, 32768, 32768},
        {"an input device when there is no IIO one",
         {{std::string(kInput) + "event3", MotionSensors(kDualShock4, 32768, 16, 8192, 8192, -4096)}}, 1, 32268, 33768},
        {"an IIO device before an input device",
         {{std::string(kInput) + "event0", MotionSensors(kDualShock4, 32768, 16, 8192, 8192, -4096)},
          {std::string(kIio) + "iio:device4/in_accel_x_raw", "4\n"},
          {std::string(kIio) + "iio:device4/in_accel_y_raw", "4\n"},
          {std::string(kIio) + "iio:device4/in_accel_scale", kMilliG}},
         1, 32772, 32772},
    };
    // Without a scale a value is taken as m/s²: y 10 over 9.80665 is about 1.0197 g, first 33788;
    // x 100 at its own scale, two milli-g per count, is 200, second 32968.
    for (const Row& r : rows) {
        const TempFolder tree;
        // Mount matrices map the sensor axes: with rows 0,1,0 and −1,0,0, x' is y 200 and y' is −x
        // −100, second 32968 and first 32668; the matrix mixing in z gives x' = z 300 and y' =
        // 0.5·200 + 0.5·300 = 250, second 33068 and first 33018.
        for (const auto& [name, text] : r.files)
            tree.Write(name, text);
        // A fresh library per row, loaded after the files are written, so the tree is complete
        // before its first look.
        const LinuxLibrary library(tree.Path());
        ASSERT_TRUE(library.Loaded()) << dlerror();
        // A single call: each row's expectation is that of the first call, with no waiting for
        // later samples; the busy-y row never had a reading, hence rest.
        const auto reading = library.Read();
        EXPECT_EQ(reading.result, r.result) << r.what;
        EXPECT_EQ(reading.first, r.first) << r.what;
        EXPECT_EQ(reading.second, r.second) << r.what;
    }
}

TEST(LinuxSensorLibrary, FollowsTheSensorAndDrivesTheAccelerometer)
{
    const TempFolder tree;
    const std::string dev3 = std::string(kIio) + "iio:device3/";
    // y 500 at one milli-g per count is first 33268 from the library, which the Accelerometer
    // takes as its zero point.
    tree.Write(dev3 + "in_accel_x_raw", "0\n");
    tree.Write(dev3 + "in_accel_y_raw", "500\n");
    tree.Write(dev3 + "in_accel_scale", kMilliG);
    const LinuxLibrary library(tree.Path());
    ASSERT_TRUE(library.Loaded()) << dlerror();
    // The Accelerometer's bare "Sensor.dll" finds this copy, already loaded under that name.
    kestrane::Accelerometer accelerometer;
    EXPECT_EQ(accelerometer.FirstAxisReading(), 0);
    EXPECT_EQ(accelerometer.SecondAxisReading(), 0);

    // One g more than at calibration: the library reports 34268 only once it has sampled the new
    // value, which ReadUntil waits for.
    tree.Write(dev3 + "in_accel_y_raw", "1500\n");
    const auto reading = library.ReadUntil([](auto r) { return r.first == 34268; });
    EXPECT_EQ(reading.first, 34268);
    // Update reads relative to the calibration read: 34268 − 33268 = 1000, while x stays at its
    // zero point.
    EXPECT_TRUE(accelerometer.Update());
    EXPECT_EQ(accelerometer.FirstAxisReading(), 1000);
    EXPECT_EQ(accelerometer.SecondAxisReading(), 0);
    EXPECT_EQ(kestrane::ComputeDisplacement(accelerometer.FirstAxisReading()), 63) << "1 g";
}

// Started without a sensor, the program's zero point is rest; a controller plugged in later is read
// within moments and tilts the window from there; when it goes the window stays, and another device
// that turns up is read in its place.
TEST(LinuxSensorLibrary, FollowsDevicesThatTurnUpAndGoAway)
{
    const TempFolder tree;
    // An empty tree: the first call hands out rest, so the Accelerometer calibrates on 32768 for
    // both readings.
    const LinuxLibrary library(tree.Path());
    ASSERT_TRUE(library.Loaded()) << dlerror();
    kestrane::Accelerometer accelerometer;
    EXPECT_EQ(accelerometer.FirstAxisReading(), 0);
    EXPECT_EQ(accelerometer.SecondAxisReading(), 0);

    const std::string controller = std::string(kInput) + "event7";
    // x 8192 is 1 g, second 33768 once the library's periodic look for devices finds the node.
    tree.Write(controller, MotionSensors(kDualShock4, 32768, 16, 8192, 8192, 0));
    auto reading = library.ReadUntil([](auto r) { return r.second != 32768; });
    EXPECT_EQ(reading.result, 1);
    EXPECT_EQ(reading.second, 33768) << "picked up";
    EXPECT_TRUE(accelerometer.Update());
    // 33768 − 32768 = 1000 over the rest zero point.
    EXPECT_EQ(accelerometer.SecondAxisReading(), 1000);
    EXPECT_EQ(kestrane::ComputeDisplacement(accelerometer.SecondAxisReading()), 63);

    // y −4096 is −0.5 g, first 32268, taken from the queue of the node now being read.
    tree.Events(controller, {{EV_ABS, ABS_Y, -4096}, {EV_SYN, SYN_REPORT, 0}});
    reading = library.ReadUntil([](auto r) { return r.first != 32768; });
    EXPECT_EQ(reading.first, 32268) << "its events followed";

    // The node goes: the call returns 0 while the last readings stay, so the window keeps its
    // place.
    fs::remove(tree.Path() / controller);
    reading = library.ReadUntil([](auto r) { return r.result == 0; });
    EXPECT_EQ(reading.result, 0) << "gone";
    EXPECT_EQ(reading.first, 32268) << "the window stays where it was";
    EXPECT_EQ(reading.second, 33768);

    const std::string dev2 = std::string(kIio) + "iio:device2/";
    // The scale goes in before the raw values, so the device is never seen with values but no
    // scale, which would read them as m/s².
    tree.Write(dev2 + "in_accel_scale", kMilliG);
    tree.Write(dev2 + "in_accel_x_raw", "-250\n");
    tree.Write(dev2 + "in_accel_y_raw", "0\n");
    // x −250 gives second 32518 and y 0 gives first 32768, with result 1 again.
    reading = library.ReadUntil([](auto r) { return r.result == 1; });
    EXPECT_EQ(reading.result, 1) << "another device picked up";
    EXPECT_EQ(reading.first, 32768);
    EXPECT_EQ(reading.second, 32518);
}

// A pipe in the place of any attribute is passed over without being read: the library's thread never
// blocks on it, the calls keep their pace, and releasing the library ends the thread at once.
TEST(LinuxSensorLibrary, APipeAnywhereInTheTreeNeverBlocks)
{
    const std::string dev0 = std::string(kIio) + "iio:device0/", dev1 = std::string(kIio) + "iio:device1/";
    // One pass per attribute the pipe replaces; every other file of both devices stays a regular
    // file.
    for (const char* attribute : {"name", "label", "location", "in_accel_x_raw", "in_accel_y_raw", "in_accel_scale",
                                  "in_accel_x_offset", "in_mount_matrix", "in_accel_mount_matrix"}) {
        const TempFolder tree;
        tree.Write(dev0 + "in_accel_x_raw", "100\n");
        tree.Write(dev0 + "in_accel_y_raw", "200\n");
        tree.Write(dev0 + "in_accel_scale", kMilliG);
        // A second device, good, that the library may turn to.
        tree.Write(dev1 + "in_accel_x_raw", "-300\n");
        tree.Write(dev1 + "in_accel_y_raw", "0\n");
        tree.Write(dev1 + "in_accel_scale", kMilliG);
        const fs::path pipe = tree.Path() / dev0 / attribute;
        // Any regular file of that name is removed first so mkfifo can take its place; for an
        // attribute never written, remove finds nothing and does nothing.
        fs::remove(pipe);
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        // A writer that never writes makes the pipe a silent device rather than one at its end.
        const int writer = open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        // Counted before loading, so a thread the library starts and leaves running after release
        // shows as a difference.
        const std::size_t threadsBefore = ThreadCount();
        {
            LinuxLibrary library(tree.Path());
            ASSERT_TRUE(library.Loaded()) << dlerror();
            const auto start = std::chrono::steady_clock::now();
            const auto reading = library.Read();
            // The first call must come back within 3 s although a read of the pipe would block for
            // ever.
            EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << attribute;
            EXPECT_EQ(reading.result, 1) << attribute;
            // Value pipes are the raw, scale and offset files; mount matrices are grouped with
            // names and places. A value pipe passes device 0 over for device 1, x −300, second
            // 32468; otherwise device 0, x 100, is read, second 32868.
            const bool valuePipe = std::string(attribute).find("in_accel_") == 0 &&
                                   std::string(attribute) != "in_accel_mount_matrix";
            // Names, places and matrices that cannot be read are left out; a value that cannot be read
            // passes the device over for the next.
            EXPECT_EQ(reading.second, valuePipe ? 32468 : 32868) << attribute;
            const auto released = std::chrono::steady_clock::now();
            library.Release();
            // Release must end within 2 s as well, so the library's thread cannot be left waiting
            // on the pipe.
            EXPECT_LT(std::chrono::steady_clock::now() - released, 2s) << attribute;
        }
        // The same count as before loading: releasing ended every thread the library started.
        EXPECT_EQ(ThreadCount(), threadsBefore) << attribute;
        // The writer is closed only after the library has gone, so the pipe had a writer for the
        // whole pass.
        close(writer);
    }
    // RTLD_NOLOAD only finds a library already in memory, so null shows that every handle was
    // released and the library unloaded.
    EXPECT_EQ(dlopen(KESTRANE_LINUX_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
}

// One choice of device: a first device that is busy (another program streams it), gives no number, or
// fails to read is passed over for a good second one, which the library then reads; the first is tried
// again once the second goes.
TEST(LinuxSensorLibrary, ADeviceThatGivesNoGoodReadingIsPassedOverAndTriedAgain)
{
    const std::string dev0 = std::string(kIio) + "iio:device0/", dev1 = std::string(kIio) + "iio:device1/";
    struct Row {
        const char* what;
        const char* x;  // device 0's x reading
        Trouble trouble;
    };
    // Each row makes only device 0's x value fail, in a different way, and expects it recorded
    // under a different Trouble; its y and scale are good.
    const Row rows[] = {
        {"busy (EBUSY while a buffer streams)", "error 16\n", Trouble::Busy},
        {"not a number", "nan\n", Trouble::NoNumber},
        {"an I/O error", "error 5\n", Trouble::Error},
    };
    for (const Row& r : rows) {
        const TempFolder tree;
        tree.Write(dev0 + "in_accel_x_raw", r.x);
        tree.Write(dev0 + "in_accel_y_raw", "0\n");
        tree.Write(dev0 + "in_accel_scale", kMilliG);
        tree.Write(dev1 + "in_accel_x_raw", "400\n");
        tree.Write(dev1 + "in_accel_y_raw", "0\n");
        tree.Write(dev1 + "in_accel_scale", kMilliG);

        // The predicate returns true for any int it gets, so only the readings decide: device 0
        // comes first and is passed over with a reason, and device 1, index 1, is chosen with a
        // sample.
        const Choice choice = Choose(FakePlaces(tree.Path()), [](int) { return true; });
        ASSERT_EQ(choice.considered.size(), 2u) << r.what;
        EXPECT_EQ(choice.considered[0].trouble, r.trouble) << r.what;
        EXPECT_NE(choice.considered[0].passedOver, "") << r.what;
        ASSERT_NE(choice.device, nullptr) << r.what;
        EXPECT_EQ(choice.chosen, 1u) << r.what;
        EXPECT_EQ(choice.look, kestrane::sensorlib::Look::Sample) << r.what;

        LinuxLibrary library(tree.Path());
        ASSERT_TRUE(library.Loaded()) << dlerror();
        kestrane::Accelerometer accelerometer;
        // The zero point is device 1's x 400, second 33168.
        EXPECT_EQ(accelerometer.SecondAxisReading(), 0) << r.what << ": the zero point is the second device's";
        // x 900 is 500 milli-g past the zero point: second 33668, and Update gives 500.
        tree.Write(dev1 + "in_accel_x_raw", "900\n");
        auto reading = library.ReadUntil([](auto x) { return x.second == 33668; });
        EXPECT_EQ(reading.second, 33668) << r.what << ": the window follows the second device";
        EXPECT_TRUE(accelerometer.Update());
        EXPECT_EQ(accelerometer.SecondAxisReading(), 500) << r.what;

        // The first recovers, the second goes: the first is read.
        tree.Write(dev0 + "in_accel_x_raw", "-100\n");
        fs::remove_all(tree.Path() / dev1);
        reading = library.ReadUntil([](auto x) { return x.result == 1 && x.second == 32668; });
        EXPECT_EQ(reading.second, 32668) << r.what;
    }
}

// With no device delivering yet (every one busy) the first call waits its second and takes rest as the
// zero point; the first sample, when it comes, tilts the window from there.
TEST(LinuxSensorLibrary, ABusySensorIsWaitedForAndReadWhenItFrees)
{
    const TempFolder tree;
    const std::string dev0 = std::string(kIio) + "iio:device0/";
    // The only candidate, with its x read busy: nothing delivers yet.
    tree.Write(dev0 + "in_accel_x_raw", "error 16\n");
    tree.Write(dev0 + "in_accel_y_raw", "0\n");
    tree.Write(dev0 + "in_accel_scale", kMilliG);
    LinuxLibrary library(tree.Path());
    ASSERT_TRUE(library.Loaded()) << dlerror();
    const auto start = std::chrono::steady_clock::now();
    auto reading = library.Read();
    const auto waited = std::chrono::steady_clock::now() - start;
    // The first call waits about a second, between 900 ms and 3 s, before settling on rest, 32768.
    EXPECT_GE(waited, 900ms) << "present, not delivering yet: waited for";
    EXPECT_LT(waited, 3s);
    EXPECT_EQ(reading.result, 1);
    EXPECT_EQ(reading.second, 32768);
    // Once x reads 500 the samples give second 33268; ReadUntil waits for the first reading off
    // the middle.
    tree.Write(dev0 + "in_accel_x_raw", "500\n");
    reading = library.ReadUntil([](auto x) { return x.second != 32768; });
    EXPECT_EQ(reading.result, 1);
    EXPECT_EQ(reading.second, 33268);
}

// The policy both default libraries share: rest until the first sample, the first call's wait, the
// pauses, the last readings kept, and the states a listing tells apart.
TEST(SamplingPolicy, RestUntilTheFirstSampleThenTheLastReadingsKept)
{
    using kestrane::sensorlib::Look;
    using kestrane::sensorlib::SamplingPolicy;
    using kestrane::sensorlib::SensorState;
    // look and its two values are what Take is given, pause what it must return; handed and good
    // are Current()'s values and state State()'s after that step.
    struct Step {
        Look look;
        uint16_t first, second;
        int pause;
        bool settled;
        uint16_t handedFirst, handedSecond;
        bool good;
        SensorState state;
    };
    // A fresh policy per run, checked to start unsettled with state Unknown, then fed the steps in
    // order.
    const auto run = [](const char* what, std::initializer_list<Step> steps) {
        SamplingPolicy policy;
        EXPECT_FALSE(policy.Settled()) << what;
        EXPECT_EQ(policy.State(), SensorState::Unknown) << what;
        int n = 0;
        for (const Step& s : steps) {
            EXPECT_EQ(policy.Take(s.look, s.first, s.second), s.pause) << what << " step " << n;
            EXPECT_EQ(policy.Settled(), s.settled) << what << " step " << n;
            EXPECT_EQ(policy.Current().first, s.handedFirst) << what << " step " << n;
            EXPECT_EQ(policy.Current().second, s.handedSecond) << what << " step " << n;
            EXPECT_EQ(policy.Current().good, s.good) << what << " step " << n;
            EXPECT_EQ(policy.State(), s.state) << what << " step " << n;
            ++n;
        }
    };
    // No device settles at once, handing out rest as good, with a pause of 1000.
    run("no device: rest at once", {{Look::NoDevice, 0, 0, 1000, true, 32768, 32768, true, SensorState::NoDevice}});
    // Silence before any sample leaves the policy unsettled with rest handed out and a pause of
    // 50; the first sample settles it, hands its values and pauses 20.
    run("not delivering yet: waited for, quickly looked at, then a sample",
        {{Look::NotYet, 0, 0, 50, false, 32768, 32768, true, SensorState::NotDelivering},
         {Look::NotYet, 0, 0, 50, false, 32768, 32768, true, SensorState::NotDelivering},
         {Look::Sample, 33000, 32000, 20, true, 33000, 32000, true, SensorState::Delivering}});
    run("a failure before any sample: rest, settled",
        {{Look::Failed, 0, 0, 1000, true, 32768, 32768, true, SensorState::Failed}});
    // After a sample, failure, silence and a lost device keep its values but mark them not good;
    // rest is handed out only before any sample.
    run("after a sample: a failure keeps the readings, not good; the next sample is good again",
        {{Look::Sample, 1, 2, 20, true, 1, 2, true, SensorState::Delivering},
         {Look::Failed, 0, 0, 1000, true, 1, 2, false, SensorState::Failed},
         {Look::NotYet, 0, 0, 50, true, 1, 2, false, SensorState::NotDelivering},
         {Look::NoDevice, 0, 0, 1000, true, 1, 2, false, SensorState::NoDevice},
         {Look::Sample, 3, 4, 20, true, 3, 4, true, SensorState::Delivering}});
    // A sensor silent from the start: each of the first kNotYetQuickLooks looks pauses
    // kNotYetPauseMs, and the look after them kRetryPauseMs.
    SamplingPolicy policy;
    int pause = 0;
    for (int i = 0; i < SamplingPolicy::kNotYetQuickLooks; ++i)
        pause = policy.Take(Look::NotYet);
    EXPECT_EQ(pause, SamplingPolicy::kNotYetPauseMs);
    EXPECT_EQ(policy.Take(Look::NotYet), SamplingPolicy::kRetryPauseMs) << "a sensor that stays silent: once a second";
}

TEST(SensorListings, PrintableEscapesControlsVisibly)
{
    // C0 controls and DEL become backslash escapes and a backslash is doubled; valid multi-byte
    // UTF-8 such as the Japanese row passes unchanged, while the encoded one-byte CSI and invalid
    // bytes show byte by byte as \x escapes.
    const std::pair<std::string, std::string> rows[] = {
        {"accel_3d", "accel_3d"},
        {"\x1b" "[2Jgone\rover", "\\e[2Jgone\\rover"},
        {"a\nb\tc\x7f\x01", "a\\nb\\tc\\x7f\\x01"},
        {"back\\slash", "back\\\\slash"},
        {"加速度センサー", "加速度センサー"},
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},  // the one-byte CSI, as UTF-8
        {"bad \xff\xc3", "bad \\xff\\xc3"},
    };
    for (const auto& [text, shown] : rows)
        EXPECT_EQ(kestrane::sensorlib::Printable(text), shown) << shown;
}

// What ships honours no test seam: the installed library exports only the entry point, and the
// installed command holds no fake devices and reads no setting naming them.
TEST(ShippedSensorFiles, HoldNoTestSeams)
{
    // Reads a whole file as bytes; one that cannot be opened gives an empty string, which the size
    // check then rejects.
    const auto bytes = [](const char* path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const char* path : {KESTRANE_SHIPPED_LIBRARY, KESTRANE_SHIPPED_COMMAND}) {
        const std::string file = bytes(path);
        // Over 1000 bytes, so an empty or missing file cannot pass the searches below trivially.
        ASSERT_GT(file.size(), 1000u) << path;
        // A plain byte search: any of these names anywhere in the file, as a symbol or a string,
        // fails the test.
        for (const char* seam : {"KestraneSensorSetFakeRoot", "KESTRANE_SENSORS_ROOT", "FakeEventCalls"})
            EXPECT_EQ(file.find(seam), std::string::npos) << path << " holds " << seam;
    }
    // Also loaded, so the exported symbols are checked and not only the bytes.
    void* shipped = dlopen(KESTRANE_SHIPPED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(shipped, nullptr) << dlerror();
    EXPECT_NE(dlsym(shipped, "ShockproofGetAccelerometerData"), nullptr);
    EXPECT_EQ(dlsym(shipped, "KestraneSensorSetFakeRoot"), nullptr);
    dlclose(shipped);
}

namespace {

// kestrane-sensors, started on a fake folder, its standard output read line by line.
class SensorsCommand {
public:
    SensorsCommand(const fs::path& root, std::vector<std::string> arguments)
    {
        int out[2];
        // O_CLOEXEC keeps both pipe ends out of the command after exec; dup2 gives the child a
        // standard output without that flag. If pipe2 fails no child is started and out_ stays −1.
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            // Set only in the child, after fork, so the test process's environment is unchanged.
            setenv("KESTRANE_SENSORS_ROOT", root.c_str(), 1);
            // The command path, then each argument through data(), which execv needs as non-const
            // char*; the vector ends with a null pointer.
            std::vector<char*> argv{const_cast<char*>(KESTRANE_SENSORS_COMMAND)};
            for (std::string& a : arguments)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // _exit leaves without running the copied test process's atexit handlers or flushing
            // its stdio buffers; 127 marks a failed exec.
            _exit(127);
        }
        // The parent closes its write end, so reads see end of file once the child exits rather
        // than waiting for ever.
        close(out[1]);
        out_ = out[0];
    }
    ~SensorsCommand()
    {
        // A child not yet reaped, exited_ still −1, is killed and waited for, so no command
        // outlives the test.
        if (pid_ > 0 && Status() < 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (out_ >= 0)
            close(out_);
    }

    // The output up to the first line that holds `text`, or all there was when the deadline passed.
    std::string ReadUntil(const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!Holds(text) && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            // Polls in steps of 100 ms so the 10 s deadline is checked even while the command is
            // silent.
            if (poll(&p, 1, 100) > 0) {
                char chunk[4096];
                const ssize_t n = read(out_, chunk, sizeof chunk);
                // End of file or a read error ends the loop early; what arrived so far is
                // returned.
                if (n <= 0)
                    break;
                output_.append(chunk, n);
            }
        }
        return output_;
    }

    std::string All()
    {
        char chunk[4096];
        // Blocking reads up to end of file, so this returns only once the command has exited or
        // closed its output.
        for (ssize_t n; (n = read(out_, chunk, sizeof chunk)) > 0;)
            output_.append(chunk, n);
        return output_;
    }

    void Signal(int number) { kill(pid_, number); }

    int Wait()
    {
        int status = 0;
        // −1 when the wait fails; exited_ then keeps its old value.
        if (waitpid(pid_, &status, 0) != pid_)
            return -1;
        // A normal exit gives its code; a death by signal gives 128 plus the signal number, so
        // SIGKILL reads as 137.
        exited_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exited_;
    }

private:
    bool Holds(const std::string& text) const
    {
        const std::size_t at = output_.find(text);
        // The text counts only once a newline follows it, so a line received in part is not taken
        // as complete.
        return at != std::string::npos && output_.find('\n', at) != std::string::npos;
    }
    int Status() const { return exited_; }

    pid_t pid_ = -1;
    int out_ = -1;
    int exited_ = -1;
    std::string output_;
};

}  // namespace

TEST(KestraneSensors, ListsTheCandidatesInOrderAndSaysWhichIsRead)
{
    const TempFolder tree;
    {
        // An empty tree: the command says no accelerometer was found and exits with 1.
        SensorsCommand none(tree.Path(), {});
        EXPECT_NE(none.All().find("No accelerometer found"), std::string::npos);
        EXPECT_EQ(none.Wait(), 1);
    }
    tree.Write(std::string(kInput) + "event3", MotionSensors(kDualShock4, 32768, 16, 8192));
    tree.Write(std::string(kInput) + "event1", MotionSensors(kDualShock4, 32768, 16, 8192));
    // event1, unopenable, comes before event3 by number and is listed with the failed open; its
    // name comes from the sysfs entries written next.
    fs::permissions(tree.Path() / kInput / "event1", fs::perms::none);
    tree.Write("sys/class/input/event1/device/name", "ST LIS3LV02DL Accelerometer\n");
    tree.Write("sys/class/input/event1/device/capabilities/abs", "7\n");
    const std::string dev0 = std::string(kIio) + "iio:device0/";
    // device0's y is the word busy, which is no number: listed first, IIO before input, with gives
    // no number, and passed over.
    tree.Write(dev0 + "in_accel_x_raw", "1\n");
    tree.Write(dev0 + "in_accel_y_raw", "busy\n");
    tree.Write(dev0 + "name", "accel_3d\n");

    SensorsCommand list(tree.Path(), {});
    const std::string output = list.All();
    // Exit 0 since one candidate, event3, can be read.
    EXPECT_EQ(list.Wait(), 0);
    const std::string root = tree.Path().string();
    const std::string expected =
        "Accelerometers, in the order Kestrane's sensor library tries them:\n"
        "1. " + root + "/sys/bus/iio/devices/iio:device0  IIO  accel_3d: gives no number\n"
        "2. " + root + "/dev/input/event1  input device  ST LIS3LV02DL Accelerometer: cannot be opened: Permission denied\n"
        "3. " + root + "/dev/input/event3  input device, 8192 units per g  " + kDualShock4 + "\n"
        "Kestrane reads " + root + "/dev/input/event3.\n";
    EXPECT_EQ(output, expected);
}

// --watch reads as the program would: the zero point at start (rest, with no device yet), then a device
// that turns up, and the displacement its tilt gives; an interrupt ends it with 0.
TEST(KestraneSensors, WatchFollowsADeviceThatTurnsUp)
{
    const TempFolder tree;
    SensorsCommand watch(tree.Path(), {"--watch"});
    // In an empty tree the watch shows rest and (none: at rest); waiting for that line shows the
    // command is already watching.
    std::string output = watch.ReadUntil("(none: at rest)");
    EXPECT_NE(output.find("Zero point: first 32768, second 32768."), std::string::npos) << output;
    EXPECT_NE(output.find(" 32768  32768   yes          0        0  (none: at rest)"), std::string::npos) << output;

    // x 8192 is 1 g, second 33768, and y −2048 a quarter g below the middle, first 32518; the line
    // also names the node read.
    tree.Write(std::string(kInput) + "event0", MotionSensors(kDualShock4, 32768, 16, 8192, 8192, -2048));
    output = watch.ReadUntil("event0");
    const std::string line = " 32518  33768   yes         63       31  " + tree.Path().string() + "/dev/input/event0";
    EXPECT_NE(output.find(line), std::string::npos) << output;
    // SIGINT ends the watch with exit code 0.
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.Wait(), 0);
}

// The listing says why each device before the one read was passed over, busy ones as such, ends within
// moments whatever pipes lie in the tree, and shows names with their control characters escaped.
TEST(KestraneSensors, ListsBusyAndBlockingDevicesSafely)
{
    const TempFolder tree;
    const std::string iio = kIio;
    for (const char* device : {"iio:device0", "iio:device1", "iio:device2"}) {
        // Three devices, each with x 250 at the milli-g scale, good until changed below.
        tree.Write(iio + device + "/in_accel_x_raw", "250\n");
        tree.Write(iio + device + "/in_accel_y_raw", "0\n");
        tree.Write(iio + device + "/in_accel_scale", kMilliG);
    }
    tree.Write(iio + "iio:device0/in_accel_x_raw", "error 16\n");
    // Control characters in a name, which the listing must show escaped.
    tree.Write(iio + "iio:device0/name", "evil\x1b]0;owned\x07\r\n");
    std::vector<int> writers;
    // Three pipes: device1's y value, device2's label and device2's name; each gets a writer held
    // open, so a read would block instead of seeing end of file.
    for (const char* pipe : {"iio:device1/in_accel_y_raw", "iio:device2/label", "iio:device2/name"}) {
        const fs::path path = tree.Path() / kIio / pipe;
        fs::remove(path);
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        writers.push_back(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    }
    const std::string root = tree.Path().string();
    {
        const auto start = std::chrono::steady_clock::now();
        SensorsCommand list(tree.Path(), {});
        const std::string output = list.All();
        EXPECT_EQ(list.Wait(), 0);
        // The listing must end within 5 s whatever pipes lie in the tree.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        // device1's value pipe passes it over as not a regular file; device2's name and label
        // pipes are left out as (no name) and it is still the one read.
        const std::string expected =
            "Accelerometers, in the order Kestrane's sensor library tries them:\n"
            "1. " + root + "/sys/bus/iio/devices/iio:device0  IIO  evil\\e]0;owned\\x07\\r: busy: another program "
            "streams this sensor\n"
            "2. " + root + "/sys/bus/iio/devices/iio:device1  IIO  (no name): cannot be opened: in_accel_y_raw is not "
            "a regular file\n"
            "3. " + root + "/sys/bus/iio/devices/iio:device2  IIO  (no name)\n"
            "Kestrane reads " + root + "/sys/bus/iio/devices/iio:device2.\n";
        EXPECT_EQ(output, expected);
    }
    // Every device busy: said so, and what to do.
    tree.Write(iio + "iio:device2/in_accel_x_raw", "error 16\n");
    fs::remove_all(tree.Path() / kIio / "iio:device1");
    {
        SensorsCommand list(tree.Path(), {});
        const std::string output = list.All();
        EXPECT_EQ(list.Wait(), 1);
        EXPECT_NE(output.find("iio:device2  IIO  (no name): busy: another program streams this sensor\n"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("None of them can be read now"), std::string::npos) << output;
    }
    // --watch with nothing delivering ends on an interrupt within a second.
    {
        // A watch with every device busy shows present, not delivering yet, at rest.
        SensorsCommand watch(tree.Path(), {"--watch"});
        const std::string output = watch.ReadUntil("(present, not delivering yet: at rest)");
        EXPECT_NE(output.find("(present, not delivering yet: at rest)"), std::string::npos) << output;
        const auto start = std::chrono::steady_clock::now();
        watch.Signal(SIGINT);
        EXPECT_EQ(watch.Wait(), 0);
        // The interrupt ends the watch in under a second, even with nothing delivering.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
    // The writers stay open until every command has run, so the pipes had a writer throughout.
    for (const int fd : writers)
        close(fd);
}
