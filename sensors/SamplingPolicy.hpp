#pragma once
// When the default sensor libraries look at their sensor and what a call hands out, on every platform.
// Free of OS headers and of locks: each library's reading thread tells it what each look found and
// sleeps the pause it answers; the entry point asks it what to hand out; the library holds its own lock
// around both.
//
//  - Until the sensor has given a sample, the readings are rest (32768, 32768), a good reading: the
//    program's first call takes its zero point, and a sensor that turns up later (or delivers its first
//    sample late) tilts the window from rest rather than from wherever it lay at the start.
//  - The first call waits (up to kFirstCallWaitMs) until there is something to hand out: a sample, or
//    the knowledge that none is coming soon (no device, or the devices there failed). A device that is
//    present but not delivering yet is waited for within that budget.
//  - After a sample, a failed look keeps the last readings and reports them as not good, so a sensor that
//    goes away leaves the window where it is.
#include <cstdint>

#include "SensorLibrary.hpp"

namespace kestrane::sensorlib {

// What one look of the reading thread found.
enum class Look {
    NoDevice,  // no sensor to read
    NotYet,    // a sensor is there but gives no sample yet (busy, an empty report, still starting)
    Failed,    // the sensor there could not be read (an error, access denied, gone)
    Sample,    // a sample
};

// What a caller is told about the sensor, for listings.
enum class SensorState { Unknown, NoDevice, NotDelivering, Failed, Delivering };

class SamplingPolicy {
public:
    // Two samples per tick of the window's 50 ms timer.
    static constexpr int kPollPauseMs = 20;
    // A sensor that is there but gives nothing yet is looked at this often within the first call's
    // budget, then like one that failed.
    static constexpr int kNotYetPauseMs = 50;
    static constexpr int kNotYetQuickLooks = 20;
    // After a failed look, or while there is no sensor.
    static constexpr int kRetryPauseMs = 1000;
    // The first call takes the zero point, so it waits this long, once, for the first sample.
    static constexpr int kFirstCallWaitMs = 1000;

    struct Readings {
        uint16_t first = kResting, second = kResting;
        bool good = true;
    };

    // Takes what a look found (the readings only with Look::Sample); returns the pause in milliseconds
    // before the next look.
    int Take(Look look, uint16_t first = 0, uint16_t second = 0)
    {
        look_ = look;
        looked_ = true;
        if (look == Look::Sample) {
            latest_ = {first, second, true};
            hadSample_ = true;
            notYetLooks_ = 0;
            return kPollPauseMs;
        }
        // Before the first sample rest stays a good reading; after it the last readings stay, not good.
        if (hadSample_)
            latest_.good = false;
        if (look == Look::NotYet)
            return ++notYetLooks_ <= kNotYetQuickLooks ? kNotYetPauseMs : kRetryPauseMs;
        notYetLooks_ = 0;
        return kRetryPauseMs;
    }

    // Whether the first call may stop waiting: a sample came, or the thread knows none is coming soon.
    bool Settled() const { return hadSample_ || (looked_ && look_ != Look::NotYet); }

    Readings Current() const { return latest_; }

    SensorState State() const
    {
        if (!looked_)
            return SensorState::Unknown;
        switch (look_) {
        case Look::NoDevice:
            return SensorState::NoDevice;
        case Look::NotYet:
            return SensorState::NotDelivering;
        case Look::Failed:
            return SensorState::Failed;
        case Look::Sample:
            break;
        }
        return SensorState::Delivering;
    }

private:
    Readings latest_;
    Look look_ = Look::NoDevice;
    bool looked_ = false;
    bool hadSample_ = false;
    int notYetLooks_ = 0;
};

}  // namespace kestrane::sensorlib
