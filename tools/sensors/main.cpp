// kestrane-sensors: the accelerometers Kestrane's default Linux sensor library would read, in the order
// it tries them, and with --watch the readings it hands out and the displacement the window would get.
// It finds and reads devices with the library's own code, so what it shows is what the library does.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Printable.hpp"
#include "Arguments.hpp"
#include "core/Stabiliser.hpp"
#include "devices/Accelerometers.hpp"
#ifdef KESTRANE_SENSORS_FAKE
#include "devices/FakeEvents.hpp"
#endif

namespace {

using namespace kestrane::linuxsensor;
using kestrane::sensorlib::Printable;

volatile sig_atomic_t g_stop = 0;

void OnStop(int) { g_stop = 1; }

const char* KindText(const Candidate& c)
{
    switch (c.kind) {
    case Kind::IioDisplay:
        return "IIO, in the display";
    case Kind::Iio:
        return "IIO";
    case Kind::IioBase:
        return "IIO, in the base";
    case Kind::Input:
        break;
    }
    return "input device";
}

// Lists the candidates as the library's own choice saw them; returns the path of the one it reads,
// empty when none.
std::string List(const Places& places)
{
    // The choice probes each device a fraction of a second; an interrupt ends the listing there.
    const Choice choice = Choose(places, [](int ms) {
        for (int waited = 0; waited < ms && !g_stop; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !g_stop;
    });
    if (choice.considered.empty()) {
        std::printf("No accelerometer found (IIO devices under %s/sys/bus/iio/devices, input devices under "
                    "%s/dev/input).\nKestrane's window stays where it is; kestrane-demo moves it with a "
                    "simulated sensor.\n",
                    Printable(places.root).c_str(), Printable(places.root).c_str());
        return {};
    }
    std::printf("Accelerometers, in the order Kestrane's sensor library tries them:\n");
    bool denied = false, busy = false;
    for (std::size_t i = 0; i < choice.considered.size(); ++i) {
        const Considered& k = choice.considered[i];
        const Candidate& c = k.candidate;
        denied = denied || k.passedOver.find("denied") != std::string::npos;
        busy = busy || k.trouble == Trouble::Busy;
        std::printf("%zu. %s  %s", i + 1, Printable(c.path).c_str(), KindText(c));
        if (c.kind == Kind::Input && c.unitsPerG > 0)
            std::printf(", %.0f units per g%s", c.unitsPerG, c.unitsAssumed ? " (assumed: its range taken as ±2 g)" : "");
        std::printf("  %s", c.name.empty() ? "(no name)" : Printable(c.name).c_str());
        if (!k.passedOver.empty())
            std::printf(": %s", Printable(k.passedOver).c_str());
        std::printf("\n");
    }
    std::string chosen;
    if (choice.device) {
        chosen = choice.considered[choice.chosen].candidate.path;
        std::printf("Kestrane reads %s.\n", Printable(chosen).c_str());
    } else {
        std::printf("None of them can be read now, so Kestrane's window stays where it is; it tries them again "
                    "every second.\n");
        if (denied)
            std::printf("Event nodes usually belong to the group \"input\": a member of it may read them.\n");
        if (busy)
            std::printf("A sensor another program streams (a desktop's rotation service) can be read once it "
                        "stops.\n");
    }
    return chosen;
}

// Reads as the program does, every 50 ms, taking the first reading as the zero point, and prints a line
// whenever the readings or the device change, until interrupted.
void Watch(const Places& places)
{
    Reader reader(places);
    uint16_t first = 0, second = 0;
    // The program's calibration: a good first reading is the zero point, else 0.
    const bool calibrated = reader.Get(first, second);
    const int32_t zeroFirst = calibrated ? first : 0, zeroSecond = calibrated ? second : 0;
    std::printf("Watching; Ctrl+C ends. Zero point: first %d, second %d%s.\n", zeroFirst, zeroSecond,
                calibrated ? "" : " (no good first reading)");
    std::printf("%8s %6s %6s %5s %10s %8s  %s\n", "seconds", "first", "second", "good", "horizontal", "vertical",
                "device");
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    std::string lastLine;
    while (!g_stop) {
        const bool good = reader.Get(first, second);
        std::string source = reader.Source();
        if (source.empty())
            source = reader.State() == kestrane::sensorlib::SensorState::NotDelivering
                         ? "(present, not delivering yet: at rest)"
                         : "(none: at rest)";
        else
            source = Printable(source);
        const int32_t horizontal = kestrane::ComputeDisplacement(second - zeroSecond);
        const int32_t vertical = kestrane::ComputeDisplacement(first - zeroFirst);
        char line[512];
        std::snprintf(line, sizeof line, "%6d %6d %5s %10d %8d  %s", first, second, good ? "yes" : "no", horizontal,
                      vertical, source.c_str());
        if (line != lastLine) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("%8.2f %s\n", seconds, line);
            std::fflush(stdout);
            lastLine = line;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}


}  // namespace

int main(int argc, char** argv)
{
    bool watch = false;
    if (const int status = kestrane::sensorstool::ParseArguments(argc, argv, watch); status >= 0)
        return status;
#ifdef KESTRANE_SENSORS_FAKE
    // The test build only: a fake folder of devices in the place of the machine's.
    const char* fake = std::getenv("KESTRANE_SENSORS_ROOT");
    const Places places = fake && *fake ? FakePlaces(fake) : SystemPlaces();
#else
    const Places places = SystemPlaces();
#endif
    // An interrupt ends the listing as well as the watch.
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    const std::string chosen = List(places);
    if (watch) {
        std::printf("\n");
        Watch(places);
        return 0;
    }
    return chosen.empty() ? 1 : 0;
}
