#pragma once
// The accelerometers the default Linux sensor library reads, shared with the kestrane-sensors command:
// where they are found, the order they are tried in, how each becomes the record's two readings, and
// the thread that keeps reading the chosen one.
//
// Readings are acceleration in milli-g around 32768 (so 1 g moves the window by 63 pixels): the first
// axis from the device's y axis, the second from its x axis.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrane::linuxsensor {

// The calls made on an input device's event node. The system's own on a real machine; in tests,
// simulated ones that answer from a description file (see FakeEvents.hpp).
class EventCalls {
public:
    virtual ~EventCalls() = default;
    // Read-only and non-blocking; -1 with errno on failure.
    virtual int Open(const char* path) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual ssize_t Read(int fd, void* buffer, size_t size) = 0;
    virtual void Close(int fd) = 0;
};

// Where devices are looked for: under `root` as if it were "/" (empty on a real machine), with `events`
// answering for the event nodes under dev/input. Held by whoever reads, so it outlives their threads.
struct Places {
    std::string root;
    std::shared_ptr<EventCalls> events;
};

// The real machine.
Places SystemPlaces();
// A fake folder for tests: its sys/bus/iio/devices holds IIO devices as sysfs would, its dev/input event
// nodes that are description files. The setting `KESTRANE_SENSORS_ROOT` names one to kestrane-sensors.
Places FakePlaces(const std::string& root);

enum class Kind {
    IioDisplay,  // an IIO accelerometer in the display (labelled accel-display)
    Iio,         // any other IIO accelerometer
    Input,       // an input device reporting acceleration: a laptop's shock sensor, a controller's motion sensor
};

struct Candidate {
    Kind kind = Kind::Iio;
    long number = 0;       // N of iio:deviceN or eventN
    std::string path;      // the device's folder (IIO) or event node (input)
    std::string name;      // what the device calls itself
    double unitsPerG = 0;  // input devices: the x axis's units per g, as scaled
    std::string problem;   // why it cannot be read; empty when it can
};

// Every accelerometer the library would consider, in the order it tries them: the display's IIO
// accelerometer, then other IIO ones, then input devices, each kind by its device number.
std::vector<Candidate> FindAccelerometers(const Places& places);

// One device being read.
class Device {
public:
    virtual ~Device() = default;
    // The latest readings, or false when the device could not be read (it may be gone).
    virtual bool Read(uint16_t& first, uint16_t& second) = 0;
};

// Null when the device cannot be opened or is not what it was.
std::unique_ptr<Device> OpenDevice(const Places& places, const Candidate& candidate);

// A reading for an acceleration in g: 32768 + 1000 per g, clamped to 0..65535.
uint16_t ToReading(double g);

// Reads the first accelerometer that can be read in a thread of its own, since some devices take long
// to answer, and follows devices that go away or turn up while it runs.
//
// Until a device has given a reading the readings are rest (32768, 32768), a good reading: a computer
// without a sensor is at rest. So the first call, which the program takes as its zero point, always has
// one, and a device that turns up later moves the window by how far it is tilted from rest rather than
// across the screen. When the device read last goes away the readings stay where they were (not good)
// until another is found.
class Reader {
public:
    explicit Reader(Places places) : places_(std::move(places)) {}
    ~Reader() { Stop(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Has effect only before the first Get.
    void SetPlaces(Places places);

    // The latest readings; true when they are good. The first call starts the thread and waits up to a
    // second for its first look at the devices.
    bool Get(uint16_t& first, uint16_t& second);

    // The device read now: its path, empty when none.
    std::string Source() const;

private:
    void Start();
    void Stop();
    void Run(Places places);

    // Bits 0-15 first reading, 16-31 second, kGood set when they are good. One word, so the pair is
    // never torn.
    static constexpr uint64_t kGood = uint64_t{1} << 32;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Places places_;                 // under mutex_
    bool started_ = false;          // under mutex_
    bool stop_ = false;             // under mutex_
    bool firstPassDone_ = false;    // under mutex_
    std::string source_;            // under mutex_
    std::once_flag firstCall_;
    std::atomic<uint64_t> latest_{kGood | 32768u | uint64_t{32768u} << 16};
    std::thread thread_;
};

}  // namespace kestrane::linuxsensor
