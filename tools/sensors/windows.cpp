// kestrane-sensors.exe: the accelerometers of the Windows Sensor API, in the order Kestrane's default
// Windows sensor library tries them, with their states and which one it reads; with --watch the
// readings it hands out and the displacement the window would get. It chooses and reads with the
// library's own code (sensors/sensorapi/Accelerometers.hpp) and sampling policy, so what it shows is
// what the library does.
#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Printable.hpp"
#include "Arguments.hpp"
#include "SamplingPolicy.hpp"
#include "core/Stabiliser.hpp"
#include "sensorapi/Accelerometers.hpp"

namespace {

using kestrane::sensorapi::Accelerometer;
using kestrane::sensorlib::Look;
using kestrane::sensorlib::Printable;
using kestrane::sensorlib::SamplingPolicy;
using kestrane::sensorlib::SensorState;

volatile LONG g_stop = 0;

BOOL WINAPI OnConsoleEvent(DWORD)
{
    InterlockedExchange(&g_stop, 1);
    return TRUE;
}

bool Stopped() { return InterlockedCompareExchange(&g_stop, 0, 0) != 0; }

// Sleeps up to `ms`, waking early when interrupted; false when interrupted.
bool Pause(int ms)
{
    for (int waited = 0; waited < ms && !Stopped(); waited += 10)
        Sleep(10);
    return !Stopped();
}

// Lists what one choice saw; true when a sensor is read.
bool List(Accelerometer& sensor, SamplingPolicy& policy)
{
    uint16_t first = 0, second = 0;
    const Look look = sensor.Read(first, second);
    policy.Take(look, first, second);
    const auto& considered = sensor.LastChoice();
    if (considered.empty()) {
        std::printf("No accelerometer found (the Windows Sensor API offers none).\n"
                    "Kestrane's window stays where it is.\n");
        return false;
    }
    std::printf("Accelerometers of the Windows Sensor API, in the order Kestrane's sensor library tries them:\n");
    for (std::size_t i = 0; i < considered.size(); ++i) {
        const auto& k = considered[i];
        std::printf("%zu. %s  %s", i + 1, k.name.empty() ? "(no name)" : Printable(k.name).c_str(), k.state.c_str());
        if (!k.passedOver.empty())
            std::printf(": %s", Printable(k.passedOver).c_str());
        std::printf("\n");
    }
    const int chosen = sensor.Chosen();
    if (chosen >= 0 && look == Look::Sample) {
        std::printf("Kestrane reads %u. %s.\n", static_cast<unsigned>(chosen + 1),
                    Printable(considered[chosen].name).c_str());
        return true;
    }
    if (chosen >= 0) {
        std::printf("Kestrane reads %u. %s once it delivers; until then its window stays where it is.\n",
                    static_cast<unsigned>(chosen + 1), Printable(considered[chosen].name).c_str());
        return true;
    }
    std::printf("None of them can be read now, so Kestrane's window stays where it is; it tries them again every "
                "second.\n");
    for (const auto& k : considered)
        if (k.accessDenied) {
            std::printf("Windows lets programs read the sensor in its privacy settings for sensors or "
                        "location.\n");
            break;
        }
    return false;
}

// Reads as the library does, with the program's calibration and 50 ms ticks, printing a line whenever
// something changes, until Ctrl+C.
void Watch(Accelerometer& sensor, SamplingPolicy& policy)
{
    // The first call's wait: until the policy has something to hand out, up to its budget.
    const ULONGLONG start = GetTickCount64();
    uint16_t first = 0, second = 0;
    while (!policy.Settled() && GetTickCount64() - start < SamplingPolicy::kFirstCallWaitMs && !Stopped()) {
        const Look look = sensor.Read(first, second);
        if (!Pause(policy.Take(look, first, second)))
            break;
    }
    const auto zero = policy.Current();
    const int32_t zeroFirst = zero.good ? zero.first : 0, zeroSecond = zero.good ? zero.second : 0;
    std::printf("Watching; Ctrl+C ends. Zero point: first %d, second %d%s.\n", zeroFirst, zeroSecond,
                zero.good ? "" : " (no good first reading)");
    std::printf("%8s %6s %6s %5s %10s %8s  %s\n", "seconds", "first", "second", "good", "horizontal", "vertical",
                "sensor");
    std::fflush(stdout);
    std::string lastLine;
    ULONGLONG nextLook = 0;
    while (!Stopped()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= nextLook) {
            const Look look = sensor.Read(first, second);
            nextLook = now + static_cast<ULONGLONG>(policy.Take(look, first, second));
        }
        const auto readings = policy.Current();
        std::string source;
        const int chosen = sensor.Chosen();
        if (policy.State() == SensorState::Delivering && chosen >= 0)
            source = Printable(sensor.LastChoice()[chosen].name);
        else if (policy.State() == SensorState::NotDelivering)
            source = "(present, not delivering yet)";
        else if (sensor.AccessDenied())
            source = "(access denied)";
        else
            source = "(none)";
        const int32_t horizontal = kestrane::ComputeDisplacement(readings.second - zeroSecond);
        const int32_t vertical = kestrane::ComputeDisplacement(readings.first - zeroFirst);
        char line[512];
        std::snprintf(line, sizeof line, "%6d %6d %5s %10d %8d  %s", readings.first, readings.second,
                      readings.good ? "yes" : "no", horizontal, vertical, source.c_str());
        if (line != lastLine) {
            std::printf("%8.2f %s\n", (GetTickCount64() - start) / 1000.0, line);
            std::fflush(stdout);
            lastLine = line;
        }
        Pause(50);
    }
}


}  // namespace

int main(int argc, char** argv)
{
    bool watch = false;
    if (const int status = kestrane::sensorstool::ParseArguments(argc, argv, watch); status >= 0)
        return status;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    // The console shows UTF-8 (names may be in any script).
    SetConsoleOutputCP(CP_UTF8);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::fprintf(stderr, "kestrane-sensors: COM cannot be started\n");
        return 1;
    }
    int status = 0;
    {
        Accelerometer sensor;
        SamplingPolicy policy;
        const bool found = List(sensor, policy);
        std::fflush(stdout);
        if (watch) {
            std::printf("\n");
            Watch(sensor, policy);
        } else {
            status = found ? 0 : 1;
        }
    }
    CoUninitialize();
    return status;
}
