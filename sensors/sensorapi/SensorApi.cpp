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
#include <portabledevicetypes.h>
#include <sensors.h>
#include <sensorsapi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "SamplingPolicy.hpp"
#include "SensorLibrary.hpp"

namespace {

using kestrane::sensorlib::kResting;
using kestrane::sensorlib::Look;
using kestrane::sensorlib::SamplingPolicy;
using kestrane::sensorlib::WriteReadings;

// The reading thread ends this long after the last call.
constexpr ULONGLONG kIdleEnd = 1000;

// An acceleration value as a number: current drivers report the acceleration keys as VT_R4, older pages
// and drivers as VT_R8 (Sensor API: "Sensor categories, types, and data fields"; the accelerometer
// driver's data fields, VT_R4 in the current driver model). False for anything else, or not finite.
bool ValueOf(const PROPVARIANT& value, double& out)
{
    if (value.vt == VT_R8)
        out = value.dblVal;
    else if (value.vt == VT_R4)
        out = value.fltVal;
    else
        return false;
    return std::isfinite(out);
}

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

    // One look: both readings with Look::Sample. A sensor that is there but gives no sample yet (its
    // first reports empty, GetData failing with ERROR_NO_DATA, its state initializing or no data) is kept
    // and looked at again: the Sensor API documents each as "try again later". Access denied is kept
    // apart from other failures, for whoever lists the sensor.
    Look Read(uint16_t& first, uint16_t& second)
    {
        if (!sensor_ && !Open())
            return Look::NoDevice;
        ISensorDataReport* report = nullptr;
        const HRESULT got = sensor_->GetData(&report);
        if (FAILED(got) || !report) {
            if (got == HRESULT_FROM_WIN32(ERROR_NO_DATA))
                return Look::NotYet;
            SensorState state = SENSOR_STATE_ERROR;
            const bool known = SUCCEEDED(sensor_->GetState(&state));
            accessDenied_ = got == E_ACCESSDENIED || (known && state == SENSOR_STATE_ACCESS_DENIED);
            if (known && (state == SENSOR_STATE_INITIALIZING || state == SENSOR_STATE_NO_DATA))
                return Look::NotYet;
            Close();
            return Look::Failed;
        }
        accessDenied_ = false;
        PROPVARIANT x, y;
        PropVariantInit(&x);
        PropVariantInit(&y);
        double gx = 0, gy = 0;
        const bool gotX = SUCCEEDED(report->GetSensorValue(SENSOR_DATA_TYPE_ACCELERATION_X_G, &x));
        const bool gotY = SUCCEEDED(report->GetSensorValue(SENSOR_DATA_TYPE_ACCELERATION_Y_G, &y));
        Look look = Look::Failed;
        if (gotX && gotY && ValueOf(x, gx) && ValueOf(y, gy)) {
            first = ToReading(gy);
            second = ToReading(gx);
            look = Look::Sample;
        } else if (gotX && gotY && x.vt == VT_EMPTY && y.vt == VT_EMPTY) {
            // A report before the first sample.
            look = Look::NotYet;
        }
        PropVariantClear(&x);
        PropVariantClear(&y);
        report->Release();
        return look;
    }

    bool AccessDenied() const { return accessDenied_; }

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
        if (sensor_)
            AskForReportInterval();
        return sensor_ != nullptr;
    }

    // Asks the driver for a report every poll, so GetData hands out its latest report instead of
    // making it sample on every call (SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL, milliseconds, VT_UI4).
    // A driver or a system that refuses is read all the same.
    void AskForReportInterval()
    {
        IPortableDeviceValues* values = nullptr;
        if (FAILED(CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IPortableDeviceValues, reinterpret_cast<void**>(&values))) ||
            !values)
            return;
        IPortableDeviceValues* results = nullptr;
        if (SUCCEEDED(values->SetUnsignedIntegerValue(SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL,
                                                      SamplingPolicy::kPollPauseMs)))
            sensor_->SetProperties(values, &results);
        if (results)
            results->Release();
        values->Release();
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
    bool accessDenied_ = false;
};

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
