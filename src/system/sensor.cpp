#include "system/sensor.hpp"

namespace kestrane {

Accelerometer::Accelerometer()
{
    try {
        library_ = os::LoadModule("Sensor.dll");
        if (library_)
            entry_ = reinterpret_cast<os::SensorEntryPoint>(os::FindEntry(library_, "ShockproofGetAccelerometerData"));
    } catch (...) {
    }
    firstAxisOffset_ = 0;
    secondAxisOffset_ = 0;
    if (!entry_)
        return;
    // Deliberately not caught: a failing calibration ends start-up through the error box. The
    // library then stays loaded, since what it threw may still need its code.
    if (os::CallSensorEntry(entry_, record_.Data()) != 0) {
        const SensorRecord record(record_.Data());
        firstAxisOffset_ = -static_cast<int32_t>(record.FirstAxis());
        secondAxisOffset_ = -static_cast<int32_t>(record.SecondAxis());
        Update();
    }
}

Accelerometer::~Accelerometer()
{
    if (library_)
        os::ReleaseModule(library_);
}

bool Accelerometer::Update()
{
    if (!entry_)
        return false;
    try {
        os::CallSensorEntry(entry_, record_.Data());
        const SensorRecord record(record_.Data());
        firstAxisReading_ = static_cast<int32_t>(record.FirstAxis()) + firstAxisOffset_;
        secondAxisReading_ = static_cast<int32_t>(record.SecondAxis()) + secondAxisOffset_;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace kestrane
