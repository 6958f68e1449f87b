// A sensor library for measuring the program from outside: it notes when each call came (steady
// clock, nanoseconds) and, when released, writes one time per line to the file that
// KESTRANE_TICKLOG names. Readings stay at rest.
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include <cstdio>
#include <cstdlib>

#include "SensorLibrary.hpp"

namespace {

constexpr int kCapacity = 1 << 16;  // an hour of 50 ms ticks
long long g_times[kCapacity];
int g_count = 0;

long long Now()
{
#ifdef _WIN32
    static const long long frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart / frequency * 1000000000LL + t.QuadPart % frequency * 1000000000LL / frequency;
#else
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
#endif
}

__attribute__((destructor)) void WriteLog()
{
    const char* path = std::getenv("KESTRANE_TICKLOG");
    if (!path)
        return;
    if (std::FILE* f = std::fopen(path, "w")) {
        for (int i = 0; i < g_count; ++i)
            std::fprintf(f, "%lld\n", g_times[i]);
        std::fclose(f);
    }
}

}  // namespace

KESTRANE_SENSOR_EXPORT int32_t KESTRANE_SENSOR_CALL ShockproofGetAccelerometerData(void* record)
{
    if (g_count < kCapacity)
        g_times[g_count++] = Now();
    kestrane::sensorlib::WriteReadings(record, kestrane::sensorlib::kResting, kestrane::sensorlib::kResting);
    return 1;
}
