// The default library for Windows against the scripted Sensor API driver, which the test set-up
// registered in this test's Wine prefix. The driver reads its script at every data report, so a test
// changes the sensor by replacing the file.
#include <gtest/gtest.h>

#include <initguid.h>

#include <windows.h>

#include <objbase.h>
#include <portabledevicetypes.h>
#include <propidl.h>
#include <sensors.h>
#include <sensorsapi.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "TestLibrary.hpp"
#include "layer/Library.hpp"

namespace {

struct Reading {
    int32_t result;
    unsigned first, second;
};

class SensorApiFake : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = testlib::MakeTemporaryFolder();
        ASSERT_FALSE(folder_.empty());
        script_ = folder_ / "sensor.script";
        SetEnvironmentVariableA("KESTRANE_SENSORAPI_SCRIPT", script_.string().c_str());
        // Held here too, so its counts outlive the library's use of it.
        fake_ = LoadLibraryA(KESTRANE_SENSORAPI_FAKE);
        ASSERT_NE(fake_, nullptr) << testlib::LibraryError();
        objects_ = reinterpret_cast<long (*)()>(testlib::LibrarySymbol(fake_, "KestraneSensorApiFakeObjects"));
        reports_ = reinterpret_cast<long (*)()>(testlib::LibrarySymbol(fake_, "KestraneSensorApiFakeReports"));
        interval_ = reinterpret_cast<unsigned long (*)()>(testlib::LibrarySymbol(fake_, "KestraneSensorApiFakeInterval"));
        refuseInterval_ =
            reinterpret_cast<void (*)(int)>(testlib::LibrarySymbol(fake_, "KestraneSensorApiFakeRefuseInterval"));
        ASSERT_TRUE(objects_ && reports_ && interval_ && refuseInterval_);
        refuseInterval_(0);
    }

    void TearDown() override
    {
        if (library_)
            Unload();
        if (fake_)
            FreeLibrary(fake_);
        SetEnvironmentVariableA("KESTRANE_SENSORAPI_SCRIPT", nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Replaces the script whole, so the driver never reads half of one. Not while the driver has it
    // open: Wine does not replace an open file.
    void Script(const std::string& text)
    {
        const std::filesystem::path next = folder_ / "next.script";
        std::ofstream(next, std::ios::binary) << text << "\n";
        bool moved = false;
        for (int attempt = 0; attempt < 200 && !moved; ++attempt) {
            moved = MoveFileExA(next.string().c_str(), script_.string().c_str(), MOVEFILE_REPLACE_EXISTING);
            if (!moved)
                Sleep(5);
        }
        ASSERT_TRUE(moved) << "error " << GetLastError();
    }

    void Load()
    {
        library_ = testlib::OpenLibrary(KESTRANE_SENSORAPI_LIBRARY);
        ASSERT_NE(library_, nullptr) << testlib::LibraryError();
        entry_ = reinterpret_cast<kestrane::os::SensorEntryPoint>(
            testlib::LibrarySymbol(library_, "ShockproofGetAccelerometerData"));
        ASSERT_NE(entry_, nullptr);
    }

    Reading Read()
    {
        unsigned char record[20];
        std::fill(std::begin(record), std::end(record), 0xAA);
        const int32_t result = entry_(record);
        return {result, static_cast<unsigned>(record[4] | record[5] << 8),
                static_cast<unsigned>(record[6] | record[7] << 8)};
    }

    // Calls as the program's ticks do until the call answers `wanted`; the last answer.
    template <class Wanted>
    Reading ReadUntil(Wanted wanted)
    {
        Reading reading = Read();
        for (int tick = 0; tick < 200 && !wanted(reading); ++tick) {
            Sleep(50);
            reading = Read();
        }
        return reading;
    }

    // Releases the library: its reading thread ends and lets go of it, and of every object of the driver.
    void Unload()
    {
        const void* code = reinterpret_cast<const void*>(entry_);
        testlib::CloseLibrary(library_);
        library_ = nullptr;
        const auto loaded = [&] {
            HMODULE module = nullptr;
            return GetModuleHandleExA(
                       GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCSTR>(code), &module) != FALSE;
        };
        for (int wait = 0; wait < 100 && loaded(); ++wait)
            Sleep(100);
        EXPECT_FALSE(loaded()) << "the library is still loaded";
        EXPECT_EQ(objects_(), 0) << "objects of the Sensor API left unreleased";
    }

    std::filesystem::path folder_, script_;
    HMODULE fake_ = nullptr;
    long (*objects_)() = nullptr;
    long (*reports_)() = nullptr;
    unsigned long (*interval_)() = nullptr;
    void (*refuseInterval_)(int) = nullptr;
    void* library_ = nullptr;
    kestrane::os::SensorEntryPoint entry_ = nullptr;
};

bool Same(const Reading& a, const Reading& b)
{
    return a.result == b.result && a.first == b.first && a.second == b.second;
}

::testing::AssertionResult Is(const Reading& actual, const Reading& wanted)
{
    if (Same(actual, wanted))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << actual.result << " with " << actual.first << ", "
                                         << actual.second << "; wanted " << wanted.result << " with "
                                         << wanted.first << ", " << wanted.second;
}

// First axis from y, second from x, in milli-g around 32768; z plays no part.
TEST_F(SensorApiFake, ReportsTheTiltInMilliGWithTheLinuxLibrarysAxes)
{
    Script("ok 0.25 -0.5 1");
    Load();
    EXPECT_TRUE(Is(Read(), {1, 32268, 33018})) << "the first call waits for the first sample";

    struct Case {
        const char* script;
        Reading wanted;
    } cases[] = {
        {"ok -1.5 2 0", {1, 34768, 31268}},
        {"ok 0.0004 -0.0006 -1", {1, 32767, 32768}},          // rounded to the nearest milli-g
        {"ok 40 -40 0", {1, 0, 65535}},                      // beyond the range: its ends
        {"r4 0.5 -0.25 1", {1, 32518, 33268}},                // VT_R4, as current drivers report
        {"# tilted\n\nok 0.001 0.002 0.5", {1, 32770, 32769}},  // comments and blank lines
    };
    for (const Case& c : cases) {
        Script(c.script);
        EXPECT_TRUE(Is(ReadUntil([&](const Reading& r) { return Same(r, c.wanted); }), c.wanted)) << c.script;
    }
}

// A read that fails keeps the last readings and reports 0 until the sensor reads again, within the
// ticks ReadUntil allows.
TEST_F(SensorApiFake, FailingReadsKeepTheLastReadingsAndReadingsResume)
{
    Script("ok 0 0 1");
    Load();
    ASSERT_TRUE(Is(Read(), {1, 32768, 32768}));

    const char* failures[] = {
        "fail 80004005",   // E_FAIL
        "fail 8007001F",   // ERROR_GEN_FAILURE
        "empty",           // no sample now
        "nodata",          // ERROR_NO_DATA
        "initializing",
        "denied",          // E_ACCESSDENIED
        "ok nan 0.5 1",
        "ok 0.5 inf 1",
        "gone",            // unplugged
        "ok 1 2",          // a script that does not parse: no sensor
    };
    unsigned step = 1;
    for (const char* failure : failures) {
        const long reports = reports_();
        Script(failure);
        const Reading kept = {0, 32768 + step - 1, 32768 + step - 1};
        EXPECT_TRUE(Is(ReadUntil([&](const Reading& r) { return r.result == 0; }), kept)) << failure;
        EXPECT_GT(reports_(), reports) << failure;

        // Back: the same sensor, or a new one after an unplug.
        const std::string again = "ok " + std::to_string(step / 1000.0) + " " + std::to_string(step / 1000.0) + " 1";
        Script(again);
        const Reading resumed = {1, 32768 + step, 32768 + step};
        EXPECT_TRUE(Is(ReadUntil([&](const Reading& r) { return Same(r, resumed); }), resumed)) << failure;
        ++step;
    }
}

// Without a sample at the first call the library reports rest, so the zero point is rest and a sensor
// that turns up later is read from then on.
TEST_F(SensorApiFake, MissingAtTheFirstCallReportsRestUntilASensorTurnsUp)
{
    Script("gone");
    Load();
    EXPECT_TRUE(Is(Read(), {1, 32768, 32768}));
    Script("ok 0.1 0.2 1");
    const Reading tilted = {1, 32968, 32868};
    EXPECT_TRUE(Is(ReadUntil([&](const Reading& r) { return Same(r, tilted); }), tilted));
}

// A sensor that is there but gives no sample yet is waited for within the first call's budget, so the
// zero point is its first real sample: no jump when it starts delivering. One whose access is denied
// is no sample, and the first call does not wait its whole budget for it.
TEST_F(SensorApiFake, APresentSensorIsWaitedForAtTheFirstCall)
{
    struct Later {
        std::function<void()> act;
        static DWORD WINAPI Run(void* self)
        {
            Sleep(300);
            static_cast<Later*>(self)->act();
            return 0;
        }
    };
    for (const char* first : {"empty", "nodata", "initializing"}) {
        Script(first);
        Load();
        Later later{[this] { Script("ok 0.5 -0.25 1"); }};
        const HANDLE thread = CreateThread(nullptr, 0, &Later::Run, &later, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        EXPECT_TRUE(Is(Read(), {1, 32518, 33268})) << first << ": the first real sample is the zero point";
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        EXPECT_TRUE(Is(Read(), {1, 32518, 33268})) << first;
        Unload();
    }
    // A sensor starting up: its first reports empty, then its first sample, within the first call's wait.
    Script("starting 5 0.5 -0.25 1");
    Load();
    EXPECT_TRUE(Is(Read(), {1, 32518, 33268})) << "starting: the first real sample is the zero point";
    Unload();

    Script("denied");
    Load();
    const ULONGLONG start = GetTickCount64();
    EXPECT_TRUE(Is(Read(), {1, 32768, 32768})) << "access denied: rest";
    EXPECT_LT(GetTickCount64() - start, 900u) << "access denied is no sensor starting up";
    Script("ok 0.1 0.2 1");
    const Reading tilted = {1, 32968, 32868};
    EXPECT_TRUE(Is(ReadUntil([&](const Reading& r) { return Same(r, tilted); }), tilted)) << "access granted";
}

// The library asks the driver for a report every 20 ms, so a read hands out the driver's latest report;
// a driver that refuses is read all the same.
TEST_F(SensorApiFake, TheReportIntervalIsAskedForAndARefusalTolerated)
{
    for (const bool refused : {false, true}) {
        refuseInterval_(refused);
        Script("r4 0.5 -0.25 1");
        Load();
        EXPECT_TRUE(Is(Read(), {1, 32518, 33268})) << refused;
        EXPECT_EQ(interval_(), refused ? 0u : 20u) << refused;
        Script("ok 0 0 1");
        EXPECT_TRUE(Is(ReadUntil([](const Reading& r) { return r.first == 32768; }), {1, 32768, 32768})) << refused;
        Unload();
    }
}

// The fake answers a key it does not know as the Sensor API documents (ISensor::GetProperty,
// ISensorDataReport::GetSensorValue, ISensor::SetProperties): ERROR_NOT_FOUND, so the library meets no
// friendlier driver here than on a machine.
TEST_F(SensorApiFake, TheFakeAnswersUnknownKeysNotFound)
{
    Script("ok 0 0 1");
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const HRESULT notFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    ISensorManager* manager = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SensorManager, nullptr, CLSCTX_INPROC_SERVER, IID_ISensorManager,
                               reinterpret_cast<void**>(&manager)),
              S_OK);
    ISensorCollection* found = nullptr;
    ISensor* sensor = nullptr;
    ASSERT_EQ(manager->GetSensorsByType(SENSOR_TYPE_ACCELEROMETER_3D, &found), S_OK);
    ASSERT_EQ(found->GetAt(0, &sensor), S_OK);
    PROPVARIANT value;
    PropVariantInit(&value);
    EXPECT_EQ(sensor->GetProperty(SENSOR_PROPERTY_MODEL, &value), notFound) << "a property";
    ISensorDataReport* report = nullptr;
    ASSERT_EQ(sensor->GetData(&report), S_OK);
    EXPECT_EQ(report->GetSensorValue(SENSOR_DATA_TYPE_LATITUDE_DEGREES, &value), notFound) << "a report value";
    IPortableDeviceValues* values = nullptr;
    IPortableDeviceValues* results = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDeviceValues,
                               reinterpret_cast<void**>(&values)),
              S_OK);
    values->SetUnsignedIntegerValue(SENSOR_PROPERTY_MODEL, 1);
    EXPECT_EQ(sensor->SetProperties(values, &results), S_FALSE) << "a setting";
    HRESULT result = S_OK;
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->GetErrorValue(SENSOR_PROPERTY_MODEL, &result), S_OK);
    EXPECT_EQ(result, notFound);
    for (IUnknown* object : std::initializer_list<IUnknown*>{results, values, report, sensor, found, manager})
        object->Release();
    CoUninitialize();
}

// Each test's end checks that the reading thread ended and released the library and the driver's
// objects; this one also while the sensor is failing or gone.
TEST_F(SensorApiFake, TheLibraryUnloadsWhateverTheSensorDoes)
{
    for (const char* script : {"ok 0 0 1", "fail 80004005", "gone"}) {
        Script("ok 0 0 1");
        Load();
        ASSERT_TRUE(Is(Read(), {1, 32768, 32768})) << script;
        Script(script);
        ReadUntil([&](const Reading& r) { return std::string(script) == "ok 0 0 1" || r.result == 0; });
        Unload();
    }
}

// kestrane-sensors.exe, started with the fake's script: standard output read through a pipe.
class SensorsCommand {
public:
    explicit SensorsCommand(const std::string& arguments)
    {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE write = nullptr;
        if (!CreatePipe(&read_, &write, &inherit, 0))
            return;
        SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write;
        startup.hStdError = write;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        std::string path = std::string("Z:") + KESTRANE_SENSORS_EXE;
        std::replace(path.begin(), path.end(), '/', '\\');
        std::string line = "\"" + path + "\" " + arguments;
        if (CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process_))
            CloseHandle(process_.hThread);
        else
            process_.hProcess = nullptr;
        CloseHandle(write);
    }
    ~SensorsCommand()
    {
        if (process_.hProcess) {
            TerminateProcess(process_.hProcess, 9);
            WaitForSingleObject(process_.hProcess, 10000);
            CloseHandle(process_.hProcess);
        }
        if (read_)
            CloseHandle(read_);
    }
    bool Started() const { return process_.hProcess != nullptr; }

    // Output up to a line holding `text` (or all of it at the end), without carriage returns.
    std::string ReadUntil(const std::string& text)
    {
        for (;;) {
            const std::size_t at = text.empty() ? std::string::npos : output_.find(text);
            if (at != std::string::npos && output_.find('\n', at) != std::string::npos)
                break;
            char chunk[1024];
            DWORD got = 0;
            if (!ReadFile(read_, chunk, sizeof chunk, &got, nullptr) || got == 0)
                break;
            for (DWORD i = 0; i < got; ++i)
                if (chunk[i] != '\r')
                    output_ += chunk[i];
        }
        return output_;
    }

    DWORD Wait()
    {
        DWORD code = 259;
        if (WaitForSingleObject(process_.hProcess, 30000) == WAIT_OBJECT_0)
            GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

private:
    HANDLE read_ = nullptr;
    PROCESS_INFORMATION process_{};
    std::string output_;
};

// The listing shows the Sensor API's accelerometers with their states, in the library's order, and
// which one the library reads; access denied is said as such.
TEST_F(SensorApiFake, TheListingShowsTheLibrarysChoiceAndTheSensorsState)
{
    const std::string header =
        "Accelerometers of the Windows Sensor API, in the order Kestrane's sensor library tries them:\n";
    struct Row {
        const char* script;
        std::string output;
        DWORD status;
    } rows[] = {
        {"ok 0.25 -0.5 1", header + "1. Scripted accelerometer  ready\nKestrane reads 1. Scripted accelerometer.\n", 0},
        {"r4 0.25 -0.5 1", header + "1. Scripted accelerometer  ready\nKestrane reads 1. Scripted accelerometer.\n", 0},
        {"initializing",
         header + "1. Scripted accelerometer  starting\nKestrane reads 1. Scripted accelerometer once it delivers; "
                  "until then its window stays where it is.\n",
         0},
        {"denied",
         header + "1. Scripted accelerometer  access denied: the sensor's privacy setting does not let this program "
                  "read it\nNone of them can be read now, so Kestrane's window stays where it is; it tries them "
                  "again every second.\nWindows lets programs read the sensor in its privacy settings for sensors "
                  "or location.\n",
         1},
        {"fail 80004005",
         header + "1. Scripted accelerometer  ready: its data report fails (0x80004005)\nNone of them can be read now, "
                  "so Kestrane's window stays where it is; it tries them again every second.\n",
         1},
        {"gone", "No accelerometer found (the Windows Sensor API offers none).\nKestrane's window stays where it is.\n", 1},
    };
    for (const Row& r : rows) {
        Script(r.script);
        SensorsCommand list("");
        ASSERT_TRUE(list.Started()) << GetLastError();
        EXPECT_EQ(list.ReadUntil(""), r.output) << r.script;
        EXPECT_EQ(list.Wait(), r.status) << r.script;
    }
}

// --watch reads as the program does: the zero point first, then a tilt and the displacement it gives.
TEST_F(SensorApiFake, TheListingWatchesReadingsAndDisplacement)
{
    Script("ok 0 0 1");
    SensorsCommand watch("--watch");
    ASSERT_TRUE(watch.Started()) << GetLastError();
    std::string output = watch.ReadUntil("Scripted accelerometer\n");
    EXPECT_NE(output.find("Zero point: first 32768, second 32768."), std::string::npos) << output;
    Script("r4 0.5 -0.25 1");
    output = watch.ReadUntil(" 32518  33268   yes");
    EXPECT_NE(output.find(" 32518  33268   yes         44       31  Scripted accelerometer"), std::string::npos)
        << output;
}

}  // namespace
