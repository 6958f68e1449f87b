// The default sensor library on Windows: the first accelerometer of the Windows Sensor API that
// delivers (sensorapi/Accelerometers.hpp, shared with kestrane-sensors.exe), sampled by the policy the
// Linux library shares (SamplingPolicy.hpp).
//
// The Sensor API is COM, and a COM apartment belongs to the thread that enters it. The caller's
// thread is the program's GUI thread, whose apartment is the program's own business, so a thread of
// the library's own reads the sensor and the entry point only hands out the latest pair. That thread
// keeps the library loaded while it runs and ends itself a second after the last call, releasing the
// library as it goes (FreeLibraryAndExitThread): a library that waited for its thread while being
// unloaded would wait for the loader, which it holds, forever.
#include <windows.h>

#include <objbase.h>

#include <cstdint>

#include "SamplingPolicy.hpp"
#include "SensorLibrary.hpp"
#include "sensorapi/Accelerometers.hpp"

namespace {

using kestrane::sensorapi::Accelerometer;
using kestrane::sensorlib::Look;
using kestrane::sensorlib::SamplingPolicy;
using kestrane::sensorlib::WriteReadings;

// The reading thread ends this long after the last call.
constexpr ULONGLONG kIdleEnd = 1000;

// What the entry point and the reading thread share, under the lock. Nothing here needs destroying:
// when the process ends, the thread is gone before the library's destructors would run.
class Reader {
public:
    int32_t Get(void* record)
    {
        // Until the sensor has given a sample (none, or not yet), rest as a good reading: the first
        // call always gives a zero point, and a sensor that turns up later tilts the window from rest.
        AcquireSRWLockExclusive(&lock_);
        lastCall_ = GetTickCount64();
        if (!running_)
            Start();
        if (!firstCallDone_) {
            firstCallDone_ = true;
            const ULONGLONG deadline = lastCall_ + SamplingPolicy::kFirstCallWaitMs;
            for (ULONGLONG now = lastCall_; !policy_.Settled() && now < deadline; now = GetTickCount64())
                SleepConditionVariableSRW(&changed_, &lock_, static_cast<DWORD>(deadline - now), 0);
        }
        const SamplingPolicy::Readings readings = policy_.Current();
        ReleaseSRWLockExclusive(&lock_);
        WriteReadings(record, readings.first, readings.second);
        return readings.good ? 1 : 0;
    }

private:
    // Starts the reading thread, which holds a reference to the library. Under the lock.
    void Start()
    {
        HMODULE self = nullptr;
        HANDLE thread = nullptr;
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&ThreadMain), &self))
            thread = CreateThread(nullptr, 0, ThreadMain, self, 0, nullptr);
        if (!thread) {
            if (self)
                FreeLibrary(self);
            policy_.Take(Look::NoDevice);
            return;
        }
        CloseHandle(thread);
        running_ = true;
    }

    static DWORD WINAPI ThreadMain(void* self);
    void Poll();

    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
    ULONGLONG lastCall_ = 0;
    bool running_ = false;
    bool firstCallDone_ = false;
    SamplingPolicy policy_;
};

Reader g_reader;

void Reader::Poll()
{
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    {
        Accelerometer sensor;
        for (;;) {
            uint16_t first = 0, second = 0;
            const Look look = com ? sensor.Read(first, second) : Look::NoDevice;
            AcquireSRWLockExclusive(&lock_);
            const int pause = policy_.Take(look, first, second);
            WakeAllConditionVariable(&changed_);
            const bool end = GetTickCount64() - lastCall_ > kIdleEnd;
            if (end)
                running_ = false;
            ReleaseSRWLockExclusive(&lock_);
            if (end)
                break;
            Sleep(static_cast<DWORD>(pause));
        }
    }
    if (com)
        CoUninitialize();
}

DWORD WINAPI Reader::ThreadMain(void* self)
{
    g_reader.Poll();
    FreeLibraryAndExitThread(static_cast<HMODULE>(self), 0);
}

}  // namespace

KESTRANE_SENSOR_EXPORT int32_t KESTRANE_SENSOR_CALL ShockproofGetAccelerometerData(void* record)
{
    return g_reader.Get(record);
}
