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
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SamplingPolicy.hpp"

namespace kestrane::linuxsensor {

// The calls made on a device: an input device's event node, and the reading of an IIO attribute. The
// system's own on a real machine; in tests, simulated ones (FakeEvents.hpp, built into tests only).
class EventCalls {
public:
    virtual ~EventCalls() = default;
    // An event node, read-only and non-blocking; -1 with errno on failure.
    virtual int Open(const char* path) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual ssize_t Read(int fd, void* buffer, size_t size) = 0;
    virtual void Close(int fd) = 0;
    // An open attribute's text from its start; -1 with errno on failure (EBUSY from a busy IIO device).
    virtual ssize_t ReadAttribute(int fd, char* buffer, size_t size) = 0;
};

// Where devices are looked for: under `root` as if it were "/" (empty on a real machine), with `events`
// making the calls on devices. Held by whoever reads, so it outlives their threads.
struct Places {
    std::string root;
    std::shared_ptr<EventCalls> events;
};

// The real machine.
Places SystemPlaces();

enum class Kind {
    IioDisplay,  // an IIO accelerometer in the display (labelled accel-display, or located in the lid)
    Iio,         // an IIO accelerometer that says nothing of where it is (or names another place)
    IioBase,     // an IIO accelerometer in a convertible's base (labelled accel-base, or located there)
    Input,       // an input device reporting acceleration: a laptop's shock sensor, a controller's motion sensor
};

struct Candidate {
    Kind kind = Kind::Iio;
    long number = 0;       // N of iio:deviceN or eventN
    std::string path;      // the device's folder (IIO) or event node (input)
    std::string name;      // what the device calls itself
    double unitsPerG = 0;  // input devices: the x axis's units per g, as scaled
    bool unitsAssumed = false;  // input devices: units per g taken from the range, not the driver
    std::string problem;   // why it cannot be read; empty when it can
};

// Every accelerometer the library would consider, in the order it tries them: IIO accelerometers in the
// display, then those that do not say where they are, then those in the base; then input devices; each
// kind by its device number.
std::vector<Candidate> FindAccelerometers(const Places& places);

// Why a device that opened gave no reading.
enum class Trouble { None, Busy, NoNumber, Error };

// One device being read.
class Device {
public:
    virtual ~Device() = default;
    // The latest readings, or false when the device could not be read (it may be gone, or busy).
    virtual bool Read(uint16_t& first, uint16_t& second) = 0;
    // Why the last Read failed, and in words.
    Trouble LastTrouble() const { return trouble_; }
    const std::string& LastTroubleText() const { return troubleText_; }

protected:
    Trouble trouble_ = Trouble::None;
    std::string troubleText_;
};

// Null when the device cannot be opened or is not what it was; then `why` (if given) says why.
std::unique_ptr<Device> OpenDevice(const Places& places, const Candidate& candidate, std::string* why = nullptr);

// What is said of a device passed over because another program streams it (IIO drivers refuse direct
// reads while their buffer is enabled).
extern const char* const kBusyText;

// One choice of device, made the same way by the library's reader and by kestrane-sensors.
struct Considered {
    Candidate candidate;
    std::string passedOver;  // why it was passed over; empty for the one read and those after it
    Trouble trouble = Trouble::None;
};
struct Choice {
    std::vector<Considered> considered;  // every candidate, in order
    std::unique_ptr<Device> device;      // the one read, null when none gave a reading
    std::size_t chosen = 0;              // its index in considered
    uint16_t first = 0, second = 0;      // its first reading
    sensorlib::Look look = sensorlib::Look::NoDevice;
};

// Tries the candidates in order: one that cannot be opened, or that gives no good reading within a short
// time (busy, not a number, an error), is passed over for the next. `pause(ms)` waits between tries and
// returns false when the caller is to stop (then the choice ends as it stands). The look is Sample when
// a device was chosen, NotYet when one opened but gave nothing good yet, Failed when candidates could
// not be opened, NoDevice when there were none.
Choice Choose(const Places& places, const std::function<bool(int)>& pause);

// A reading for an acceleration in g: 32768 + 1000 per g, clamped to 0..65535.
uint16_t ToReading(double g);


// Reads the device Choose picks in a thread of its own, since some devices take long to answer, and
// follows devices that go away or turn up while it runs; when and what it hands out is the shared
// SamplingPolicy's. A device passed over is tried again at the next choice, made whenever no device is
// being read.
class Reader {
public:
    explicit Reader(Places places) : places_(std::move(places)) {}
    ~Reader() { Stop(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Has effect only before the first Get.
    void SetPlaces(Places places);

    // The latest readings; true when they are good. The first call starts the thread and waits up to a
    // second for a first sample, or for the thread to know none is coming.
    bool Get(uint16_t& first, uint16_t& second);

    // The device read now: its path, empty when none.
    std::string Source() const;
    sensorlib::SensorState State() const;

private:
    void Start();
    void Stop();
    void Run(Places places);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Places places_;                    // under mutex_
    bool started_ = false;             // under mutex_
    bool stop_ = false;                // under mutex_
    std::string source_;               // under mutex_
    sensorlib::SamplingPolicy policy_;  // under mutex_
    std::once_flag firstCall_;
    std::thread thread_;
};

}  // namespace kestrane::linuxsensor
