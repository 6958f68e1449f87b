// The default sensor library on Windows: the first accelerometer of the Windows Sensor API.
//
// Readings are acceleration in milli-g around 32768 (so 1 g moves the window by 63 pixels), with the
// axes of the Linux library: the first axis from the sensor's y axis, the second from its x axis.
//
// The Sensor API is COM, and a COM apartment belongs to the thread that enters it. The caller's
// thread is the program's GUI thread, whose apartment is the program's own business, so a thread of
// the library's own reads the sensor and the entry point only hands out the latest pair. That thread
// keeps the library loaded while it runs and ends itself a second after the last call, releasing the
// library as it goes (FreeLibraryAndExitThread): a library that waited for its thread while being
// unloaded would wait for the loader, which it holds, forever.
#include <initguid.h>

#include <windows.h>

#include <objbase.h>
#include <propidl.h>
#include <sensors.h>
#include <sensorsapi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "SensorLibrary.hpp"

namespace {

using kestrane::sensorlib::kResting;
using kestrane::sensorlib::WriteReadings;

// Two samples per tick of the window's 50 ms timer.
constexpr DWORD kPollPause = 20;
// After a failed read or when no sensor is there yet.
constexpr DWORD kRetryPause = 1000;
// The first call takes the zero point, so it waits this long, once, for the first sample.
constexpr ULONGLONG kFirstSampleWait = 1000;
// The reading thread ends this long after the last call.
constexpr ULONGLONG kIdleEnd = 1000;

uint16_t ToReading(double g)
{
    const double reading = kResting + g * 1000.0;
    return static_cast<uint16_t>(std::lround(std::clamp(reading, 0.0, 65535.0)));
}

// The first accelerometer the Sensor API offers, found again after it went away. Lives on the
// reading thread, inside its COM apartment.
class Accelerometer {
public:
    Accelerometer() = default;
    ~Accelerometer() { Close(); }
    Accelerometer(const Accelerometer&) = delete;
    Accelerometer& operator=(const Accelerometer&) = delete;

    // Both readings, or false when there is no sensor or it gave no acceleration.
    bool Read(uint16_t& first, uint16_t& second)
    {
        if (!sensor_ && !Open())
            return false;
        ISensorDataReport* report = nullptr;
        if (FAILED(sensor_->GetData(&report)) || !report) {
            Close();
            return false;
        }
        PROPVARIANT x, y;
        PropVariantInit(&x);
        PropVariantInit(&y);
        const bool good = SUCCEEDED(report->GetSensorValue(SENSOR_DATA_TYPE_ACCELERATION_X_G, &x)) &&
                          SUCCEEDED(report->GetSensorValue(SENSOR_DATA_TYPE_ACCELERATION_Y_G, &y)) &&
                          x.vt == VT_R8 && y.vt == VT_R8 && std::isfinite(x.dblVal) && std::isfinite(y.dblVal);
        if (good) {
            first = ToReading(y.dblVal);
            second = ToReading(x.dblVal);
        }
        PropVariantClear(&x);
        PropVariantClear(&y);
        report->Release();
        return good;
    }

private:
    bool Open()
    {
        if (!manager_ && FAILED(CoCreateInstance(CLSID_SensorManager, nullptr, CLSCTX_INPROC_SERVER,
                                                 IID_ISensorManager, reinterpret_cast<void**>(&manager_))))
            return false;
        ISensorCollection* found = nullptr;
        if (FAILED(manager_->GetSensorsByType(SENSOR_TYPE_ACCELEROMETER_3D, &found)) || !found)
            return false;
        ULONG count = 0;
        if (SUCCEEDED(found->GetCount(&count)) && count > 0 && FAILED(found->GetAt(0, &sensor_)))
            sensor_ = nullptr;
        found->Release();
        return sensor_ != nullptr;
    }

    void Close()
    {
        if (sensor_)
            sensor_->Release();
        sensor_ = nullptr;
        if (manager_)
            manager_->Release();
        manager_ = nullptr;
    }

    ISensorManager* manager_ = nullptr;
    ISensor* sensor_ = nullptr;
};

// What the entry point and the reading thread share, under the lock. Nothing here needs destroying:
// when the process ends, the thread is gone before the library's destructors would run.
class Reader {
public:
    int32_t Get(void* record)
    {
        // Until the sensor has given a sample (none, or not yet), rest as a good reading: the first
        // call always gives a zero point, and a sensor that turns up later tilts the window from rest.
        uint16_t first = kResting, second = kResting;
        bool good = true;
        AcquireSRWLockExclusive(&lock_);
        lastCall_ = GetTickCount64();
        if (!running_)
            Start();
        if (!firstCallDone_) {
            firstCallDone_ = true;
            const ULONGLONG deadline = lastCall_ + kFirstSampleWait;
            for (ULONGLONG now = lastCall_; !firstPassDone_ && now < deadline; now = GetTickCount64())
                SleepConditionVariableSRW(&changed_, &lock_, static_cast<DWORD>(deadline - now), 0);
        }
        // After a failed read the last readings stay, so a sensor that goes away leaves the window
        // where it is; the result tells the read failed.
        if (haveSample_) {
            first = first_;
            second = second_;
            good = latestGood_;
        }
        ReleaseSRWLockExclusive(&lock_);
        WriteReadings(record, first, second);
        return good ? 1 : 0;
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
            firstPassDone_ = true;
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
    bool firstPassDone_ = false;  // the thread's first try at a sample is over
    bool haveSample_ = false;
    bool latestGood_ = false;  // the latest read gave a sample
    uint16_t first_ = 0, second_ = 0;
};

Reader g_reader;

void Reader::Poll()
{
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    {
        Accelerometer sensor;
        for (;;) {
            uint16_t first = 0, second = 0;
            const bool good = com && sensor.Read(first, second);
            AcquireSRWLockExclusive(&lock_);
            latestGood_ = good;
            if (good) {
                first_ = first;
                second_ = second;
                haveSample_ = true;
            }
            firstPassDone_ = true;
            WakeAllConditionVariable(&changed_);
            const bool end = GetTickCount64() - lastCall_ > kIdleEnd;
            if (end)
                running_ = false;
            ReleaseSRWLockExclusive(&lock_);
            if (end)
                break;
            Sleep(good ? kPollPause : kRetryPause);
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
