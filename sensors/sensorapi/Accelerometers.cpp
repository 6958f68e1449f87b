#include "sensorapi/Accelerometers.hpp"

#include <initguid.h>

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <portabledevicetypes.h>
#include <propidl.h>
#include <sensors.h>
#include <sensorsapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kestrane::sensorapi {

namespace {

using sensorlib::kResting;
using sensorlib::Look;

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

const char* StateText(SensorState state)
{
    switch (state) {
    case SENSOR_STATE_READY:
        return "ready";
    case SENSOR_STATE_NOT_AVAILABLE:
        return "not available";
    case SENSOR_STATE_NO_DATA:
        return "no data yet";
    case SENSOR_STATE_INITIALIZING:
        return "starting";
    case SENSOR_STATE_ACCESS_DENIED:
        return "access denied";
    case SENSOR_STATE_ERROR:
        return "in error";
    default:
        return "in an unknown state";
    }
}

std::string Utf8(const wchar_t* text)
{
    if (!text || !*text)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size) - 1);
    return out;
}

std::string Hresult(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
    return text;
}

// Asks the driver for a report every poll, so GetData hands out its latest report instead of making it
// sample on every call (SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL, milliseconds, VT_UI4: "Sensor
// properties"). A driver that refuses, or a system without PortableDeviceValues (Wine), is read all the
// same.
void AskForReportInterval(ISensor* sensor)
{
    IPortableDeviceValues* values = nullptr;
    if (FAILED(CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDeviceValues,
                                reinterpret_cast<void**>(&values))) ||
        !values)
        return;
    IPortableDeviceValues* results = nullptr;
    if (SUCCEEDED(values->SetUnsignedIntegerValue(SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL,
                                                  sensorlib::SamplingPolicy::kPollPauseMs)))
        sensor->SetProperties(values, &results);
    if (results)
        results->Release();
    values->Release();
}

// One look at a sensor. A sensor that is there but gives no sample yet (its reports empty, GetData
// failing with ERROR_NO_DATA, its state initializing or no data) is "not yet": the Sensor API documents
// each as "try again later" (ISensor::GetData, SensorState). `why` says what failed.
Look LookAt(ISensor* sensor, uint16_t& first, uint16_t& second, bool& denied, std::string& why)
{
    ISensorDataReport* report = nullptr;
    const HRESULT got = sensor->GetData(&report);
    denied = false;
    if (FAILED(got) || !report) {
        SensorState state = SENSOR_STATE_ERROR;
        const bool known = SUCCEEDED(sensor->GetState(&state));
        denied = got == E_ACCESSDENIED || (known && state == SENSOR_STATE_ACCESS_DENIED);
        if (denied) {
            why = "the sensor's privacy setting does not let this program read it";
            return Look::Failed;
        }
        if (got == HRESULT_FROM_WIN32(ERROR_NO_DATA) ||
            (known && (state == SENSOR_STATE_INITIALIZING || state == SENSOR_STATE_NO_DATA))) {
            why = "no sample yet";
            return Look::NotYet;
        }
        why = "its data report fails (" + Hresult(got) + ")";
        return Look::Failed;
    }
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
        why = "no sample yet";
        look = Look::NotYet;
    } else {
        why = "its reports hold no acceleration";
    }
    PropVariantClear(&x);
    PropVariantClear(&y);
    report->Release();
    return look;
}

}  // namespace

Look Accelerometer::Read(uint16_t& first, uint16_t& second)
{
    if (!sensor_ && !Choose())
        return considered_.empty() ? Look::NoDevice : Look::Failed;
    std::string why;
    const Look look = LookAt(sensor_, first, second, accessDenied_, why);
    // Gone or failing: chosen afresh at the next look. Not yet: kept, and looked at again.
    if (look == Look::Failed)
        Close();
    return look;
}

// Every accelerometer in the Sensor API's order: the first that gives a sample is read; failing that,
// the first that is there but gives none yet, which is waited for. The others are passed over, and
// tried again at the next choice.
bool Accelerometer::Choose()
{
    considered_.clear();
    chosen_ = -1;
    accessDenied_ = false;
    if (!manager_ && FAILED(CoCreateInstance(CLSID_SensorManager, nullptr, CLSCTX_INPROC_SERVER, IID_ISensorManager,
                                             reinterpret_cast<void**>(&manager_))))
        return false;
    ISensorCollection* found = nullptr;
    if (FAILED(manager_->GetSensorsByType(SENSOR_TYPE_ACCELEROMETER_3D, &found)) || !found)
        return false;
    ULONG count = 0;
    if (FAILED(found->GetCount(&count)))
        count = 0;
    int waiting = -1;
    ISensor* waitingSensor = nullptr;
    for (ULONG i = 0; i < count; ++i) {
        ISensor* sensor = nullptr;
        if (FAILED(found->GetAt(i, &sensor)) || !sensor)
            continue;
        Considered k;
        BSTR name = nullptr;
        if (SUCCEEDED(sensor->GetFriendlyName(&name)))
            k.name = Utf8(name);
        SysFreeString(name);
        SensorState state = SENSOR_STATE_ERROR;
        k.state = SUCCEEDED(sensor->GetState(&state)) ? StateText(state) : "in an unknown state";
        if (chosen_ >= 0) {
            considered_.push_back(std::move(k));
            sensor->Release();
            continue;
        }
        AskForReportInterval(sensor);
        uint16_t first = 0, second = 0;
        std::string why;
        const Look look = LookAt(sensor, first, second, k.accessDenied, why);
        accessDenied_ = accessDenied_ || k.accessDenied;
        if (look == Look::Sample) {
            chosen_ = static_cast<int>(considered_.size());
            sensor_ = sensor;
        } else if (look == Look::NotYet && waiting < 0) {
            waiting = static_cast<int>(considered_.size());
            waitingSensor = sensor;
            k.passedOver = why;
        } else {
            k.passedOver = why;
            sensor->Release();
        }
        considered_.push_back(std::move(k));
    }
    found->Release();
    if (sensor_) {
        if (waitingSensor)
            waitingSensor->Release();
    } else if (waitingSensor) {
        sensor_ = waitingSensor;
        chosen_ = waiting;
        considered_[waiting].passedOver.clear();
    }
    if (sensor_)
        accessDenied_ = false;
    return sensor_ != nullptr;
}

void Accelerometer::Close()
{
    if (sensor_)
        sensor_->Release();
    sensor_ = nullptr;
    if (manager_)
        manager_->Release();
    manager_ = nullptr;
}

}  // namespace kestrane::sensorapi
