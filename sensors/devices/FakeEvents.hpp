#pragma once
// Simulated event nodes, for tests on machines where no input device can be made: an event node is a
// text file describing the device, one fact a line,
//
//     name Sony Interactive Entertainment Wireless Controller Motion Sensors
//     property 6
//     abs 0 -32768 32768 16 0 8192 0
//
// (`property` a property bit that is set; `abs` an absolute axis: code, minimum, maximum, fuzz, flat,
// resolution, value), and the file beside it named after it plus ".events" holds the struct input_event
// records that reading the node returns, in order. A node without read permission cannot be opened; one
// that is deleted while open answers as a device that went away (ENODEV).
//
// IIO attributes are plain files holding what sysfs would show; one whose text is `error N` answers a
// read with errno N, as a driver does (`error 16`: EBUSY, while another program streams the device).
//
// Built into tests and the test-only builds of the library and of kestrane-sensors, never into what ships.
#include <map>
#include <mutex>
#include <string>

#include "devices/Accelerometers.hpp"

namespace kestrane::linuxsensor {

class FakeEventCalls : public EventCalls {
public:
    int Open(const char* path) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    ssize_t Read(int fd, void* buffer, size_t size) override;
    void Close(int fd) override;
    ssize_t ReadAttribute(int fd, char* buffer, size_t size) override;

private:
    struct Node {
        std::string eventsPath;
        int events = -1;  // opened at the first read that finds the file
        off_t offset = 0;
    };
    std::mutex mutex_;
    std::map<int, Node> nodes_;  // under mutex_
};

// A fake folder: its sys/bus/iio/devices holds IIO devices as sysfs would, its dev/input event nodes
// that are description files.
Places FakePlaces(const std::string& root);

}  // namespace kestrane::linuxsensor
