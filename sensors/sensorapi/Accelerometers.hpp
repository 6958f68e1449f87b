#pragma once
// The accelerometers of the Windows Sensor API as the default Windows sensor library reads them,
// shared with kestrane-sensors.exe: the order they are tried in, which one is read and why each other
// was passed over, and how a report becomes the record's two readings. Everything here lives in the
// COM apartment of the thread that uses it (CoInitializeEx first).
//
// Readings are acceleration in milli-g around 32768 (so 1 g moves the window by 63 pixels), with the
// axes of the Linux library: the first axis from the sensor's y axis, the second from its x axis.
#include <cstdint>
#include <string>
#include <vector>

#include "SamplingPolicy.hpp"

struct ISensor;
struct ISensorManager;

namespace kestrane::sensorapi {

// One accelerometer the Sensor API offered at the last choice.
struct Considered {
    std::string name;        // its friendly name, UTF-8
    std::string state;       // its state in words ("ready", "access denied", ...)
    std::string passedOver;  // why it was passed over; empty for the one read and those after it
    bool accessDenied = false;
};

class Accelerometer {
public:
    Accelerometer() = default;
    ~Accelerometer() { Close(); }
    Accelerometer(const Accelerometer&) = delete;
    Accelerometer& operator=(const Accelerometer&) = delete;

    // One look: both readings with Look::Sample. Without a sensor being read it chooses one first.
    sensorlib::Look Read(uint16_t& first, uint16_t& second);

    // The last choice: every accelerometer in the Sensor API's order, and the index of the one read
    // (-1 when none).
    const std::vector<Considered>& LastChoice() const { return considered_; }
    int Chosen() const { return chosen_; }
    // Whether the sensor read, or the last one tried, refused this user.
    bool AccessDenied() const { return accessDenied_; }

private:
    bool Choose();
    void Close();

    ISensorManager* manager_ = nullptr;
    ISensor* sensor_ = nullptr;
    std::vector<Considered> considered_;
    int chosen_ = -1;
    bool accessDenied_ = false;
};

}  // namespace kestrane::sensorapi
