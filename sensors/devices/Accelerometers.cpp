#include "devices/Accelerometers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "devices/FakeEvents.hpp"

namespace kestrane::linuxsensor {

namespace {

using namespace std::chrono_literals;

constexpr const char* kIioFolder = "/sys/bus/iio/devices";
constexpr const char* kInputFolder = "/dev/input";
constexpr const char* kInputClassFolder = "/sys/class/input";
constexpr double kStandardGravity = 9.80665;
// Two samples per tick of the window's 50 ms timer.
constexpr auto kPollPause = 20ms;
// After a failed read or when no device is there yet.
constexpr auto kRetryPause = 1s;
// The first call takes the zero point, so it waits this long, once, for the first look at the devices.
constexpr auto kFirstSampleWait = 1s;
// Without a resolution an input device's axis range is taken as ±2 g, the full scale the laptops' shock
// sensors that give none run at.
constexpr double kAssumedFullScaleG = 2.0;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// A decimal as sysfs prints it ("-0.009806650"). Our own parser: strtod would follow the program's
// locale, where the decimal mark may be a comma.
bool ParseDecimal(const char*& p, double& out)
{
    while (IsSpace(*p))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    double value = 0;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; ++p, digits = true)
        value = value * 10 + (*p - '0');
    if (*p == '.') {
        double unit = 0.1;
        for (++p; *p >= '0' && *p <= '9'; ++p, unit /= 10, digits = true)
            value += (*p - '0') * unit;
    }
    out = negative ? -value : value;
    return digits;
}

bool OnlySpaceLeft(const char* p)
{
    while (IsSpace(*p))
        ++p;
    return *p == '\0';
}

// One attribute's number, read again from the start of an open file.
bool ReadNumber(int fd, double& out)
{
    char text[64];
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return false;
    text[n] = '\0';
    const char* p = text;
    return ParseDecimal(p, out) && OnlySpaceLeft(p) && std::isfinite(out);
}

bool ReadText(const std::string& path, char* text, std::size_t size)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t n = read(fd, text, size - 1);
    close(fd);
    if (n < 0)
        return false;
    text[n] = '\0';
    return true;
}

// A sysfs attribute's first line, or empty.
std::string ReadLine(const std::string& path)
{
    char text[256];
    if (!ReadText(path, text, sizeof text))
        return {};
    std::string line = text;
    line.erase(std::min(line.find('\n'), line.size()));
    return line;
}

// "x1, y1, z1; x2, y2, z2; x3, y3, z3": row i gives device axis i from the sensor's x, y, z.
bool ParseMatrix(const char* p, double (&m)[3][3])
{
    for (int i = 0; i < 9; ++i) {
        if (!ParseDecimal(p, m[i / 3][i % 3]) || !std::isfinite(m[i / 3][i % 3]))
            return false;
        while (IsSpace(*p))
            ++p;
        if (i < 8 && *p++ != (i % 3 == 2 ? ';' : ','))
            return false;
    }
    return OnlySpaceLeft(p);
}

// The numbered entries `prefix`N of a folder, by number.
std::vector<std::pair<long, std::string>> NumberedEntries(const std::string& folder, std::string_view prefix)
{
    std::vector<std::pair<long, std::string>> entries;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return entries;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix)
            continue;
        char* end = nullptr;
        errno = 0;
        const long number = std::strtol(name.data() + prefix.size(), &end, 10);
        if (*end != '\0' || errno != 0 || number < 0 || !(name[prefix.size()] >= '0' && name[prefix.size()] <= '9'))
            continue;
        entries.emplace_back(number, folder + "/" + entry->d_name);
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end());
    return entries;
}

// ---- IIO accelerometers

struct Channel {
    int raw = -1;
    int scale = -1;   // absent: the raw value is already in m/s²
    int offset = -1;  // absent: 0
};

// An IIO device's open attribute files.
class IioDevice : public Device {
public:
    ~IioDevice() override { Close(); }

    bool Open(const std::string& dir)
    {
        double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        char text[256];
        if ((ReadText(dir + "/in_accel_mount_matrix", text, sizeof text) ||
             ReadText(dir + "/mount_matrix", text, sizeof text)) &&
            ParseMatrix(text, m)) {
            std::memcpy(matrix_, m, sizeof m);
        } else {
            const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
            std::memcpy(matrix_, identity, sizeof identity);
        }
        // Only the device's x and y are wanted; z only when the matrix mixes it into them.
        axisCount_ = (matrix_[0][2] != 0 || matrix_[1][2] != 0) ? 3 : 2;
        for (int a = 0; a < axisCount_; ++a) {
            const std::string axis = std::string(1, "xyz"[a]);
            Channel& c = axes_[a];
            c.raw = OpenAttribute(dir + "/in_accel_" + axis + "_raw");
            c.scale = OpenAttribute(dir + "/in_accel_" + axis + "_scale");
            if (c.scale < 0)
                c.scale = OpenAttribute(dir + "/in_accel_scale");
            c.offset = OpenAttribute(dir + "/in_accel_" + axis + "_offset");
            if (c.offset < 0)
                c.offset = OpenAttribute(dir + "/in_accel_offset");
            if (c.raw < 0)
                return false;
        }
        return true;
    }

    bool Read(uint16_t& first, uint16_t& second) override
    {
        double sensor[3] = {0, 0, 0};
        for (int a = 0; a < axisCount_; ++a) {
            const Channel& c = axes_[a];
            double raw = 0, scale = 1, offset = 0;
            if (!ReadNumber(c.raw, raw) || (c.scale >= 0 && !ReadNumber(c.scale, scale)) ||
                (c.offset >= 0 && !ReadNumber(c.offset, offset)))
                return false;
            sensor[a] = (raw + offset) * scale;
        }
        double device[2];
        for (int i = 0; i < 2; ++i)
            device[i] = matrix_[i][0] * sensor[0] + matrix_[i][1] * sensor[1] + matrix_[i][2] * sensor[2];
        if (!std::isfinite(device[0]) || !std::isfinite(device[1]))
            return false;
        first = ToReading(device[1] / kStandardGravity);
        second = ToReading(device[0] / kStandardGravity);
        return true;
    }

private:
    static int OpenAttribute(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

    void Close()
    {
        for (Channel& c : axes_)
            for (int* fd : {&c.raw, &c.scale, &c.offset})
                if (*fd >= 0)
                    close(*fd);
    }

    Channel axes_[3];
    int axisCount_ = 2;
    double matrix_[3][3] = {};
};

void AddIioCandidates(const Places& places, std::vector<Candidate>& out)
{
    for (const auto& [number, path] : NumberedEntries(places.root + kIioFolder, "iio:device")) {
        const std::string x = path + "/in_accel_x_raw", y = path + "/in_accel_y_raw";
        if (access(x.c_str(), F_OK) != 0 || access(y.c_str(), F_OK) != 0)
            continue;
        Candidate c;
        c.number = number;
        c.path = path;
        c.name = ReadLine(path + "/name");
        const std::string label = ReadLine(path + "/label");
        c.kind = label.find("accel-display") != std::string::npos ? Kind::IioDisplay : Kind::Iio;
        if (!label.empty())
            c.name += (c.name.empty() ? "" : ", ") + label;
        if (access(x.c_str(), R_OK) != 0 || access(y.c_str(), R_OK) != 0)
            c.problem = std::string("cannot be read: ") + std::strerror(errno);
        out.push_back(std::move(c));
    }
}

// ---- Input devices

constexpr int kLongBits = sizeof(unsigned long) * CHAR_BIT;

bool TestBit(const unsigned long* bits, int bit) { return (bits[bit / kLongBits] >> (bit % kLongBits)) & 1; }

// What an event node says of itself.
struct InputFacts {
    std::string name;
    bool accelerometerProperty = false;
    bool absoluteX = false, absoluteY = false;
    input_absinfo x{}, y{};
};

bool Query(EventCalls& calls, int fd, InputFacts& facts)
{
    char name[256] = {};
    if (calls.Ioctl(fd, EVIOCGNAME(sizeof name - 1), name) < 0)
        name[0] = '\0';
    facts.name = name;
    unsigned long props[INPUT_PROP_CNT / kLongBits + 1] = {};
    if (calls.Ioctl(fd, EVIOCGPROP(sizeof props), props) >= 0)
        facts.accelerometerProperty = TestBit(props, INPUT_PROP_ACCELEROMETER);
    unsigned long types[EV_CNT / kLongBits + 1] = {};
    unsigned long axes[ABS_CNT / kLongBits + 1] = {};
    if (calls.Ioctl(fd, EVIOCGBIT(0, sizeof types), types) < 0)
        return false;
    if (TestBit(types, EV_ABS) && calls.Ioctl(fd, EVIOCGBIT(EV_ABS, sizeof axes), axes) >= 0) {
        facts.absoluteX = TestBit(axes, ABS_X) && calls.Ioctl(fd, EVIOCGABS(ABS_X), &facts.x) >= 0;
        facts.absoluteY = TestBit(axes, ABS_Y) && calls.Ioctl(fd, EVIOCGABS(ABS_Y), &facts.y) >= 0;
    }
    return true;
}

bool NamesAnAccelerometer(const std::string& name)
{
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The ThinkPad and Apple laptop shock sensors call themselves by their drivers' names.
    return lower.find("accelerometer") != std::string::npos || lower == "hdaps" || lower == "applesmc";
}

// Directional axes of a device with the accelerometer property are acceleration; so are those of a
// device that names itself an accelerometer. Anything else with x and y (a touchpad, a stick) is not.
bool IsAccelerometer(const InputFacts& facts)
{
    return facts.absoluteX && facts.absoluteY && (facts.accelerometerProperty || NamesAnAccelerometer(facts.name));
}

// Units per g: the axis's resolution, or its range taken as ±2 g when it has none; 0 when neither.
double UnitsPerG(const input_absinfo& axis)
{
    if (axis.resolution > 0)
        return axis.resolution;
    const double reach = std::max(std::abs(double(axis.minimum)), std::abs(double(axis.maximum)));
    return reach / kAssumedFullScaleG;
}

// A sysfs bit mask as the input class prints it: hexadecimal words, the highest first.
bool SysfsBit(const std::string& path, int bit)
{
    const std::string text = ReadLine(path);
    std::vector<unsigned long> words;
    for (const char* p = text.c_str(); *p;) {
        char* end = nullptr;
        words.insert(words.begin(), std::strtoul(p, &end, 16));
        if (end == p)
            return false;
        p = end;
        while (*p == ' ')
            ++p;
    }
    return bit / kLongBits < static_cast<int>(words.size()) && TestBit(words.data(), bit);
}

class InputDevice : public Device {
public:
    InputDevice(std::shared_ptr<EventCalls> calls, int fd, const InputFacts& facts) : calls_(std::move(calls)), fd_(fd)
    {
        perG_[0] = UnitsPerG(facts.x);
        perG_[1] = UnitsPerG(facts.y);
        value_[0] = pending_[0] = facts.x.value;
        value_[1] = pending_[1] = facts.y.value;
    }
    ~InputDevice() override { calls_->Close(fd_); }

    bool Read(uint16_t& first, uint16_t& second) override
    {
        input_event events[64];
        for (;;) {
            const ssize_t n = calls_->Read(fd_, events, sizeof events);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            if (n <= 0)
                return false;  // gone (ENODEV) or broken
            for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof *events); ++i)
                Take(events[i]);
            if (n < static_cast<ssize_t>(sizeof events))
                break;
        }
        if (resync_ && !Resync())
            return false;
        first = ToReading(value_[1] / perG_[1]);
        second = ToReading(value_[0] / perG_[0]);
        return true;
    }

private:
    // A frame's values count once its report ends; after dropped events the frame is incomplete, so
    // the state is asked for afresh.
    void Take(const input_event& e)
    {
        if (e.type == EV_ABS && (e.code == ABS_X || e.code == ABS_Y)) {
            pending_[e.code == ABS_Y] = e.value;
        } else if (e.type == EV_SYN && e.code == SYN_DROPPED) {
            resync_ = true;
        } else if (e.type == EV_SYN && e.code == SYN_REPORT && !resync_) {
            value_[0] = pending_[0];
            value_[1] = pending_[1];
        }
    }

    bool Resync()
    {
        input_absinfo x{}, y{};
        if (calls_->Ioctl(fd_, EVIOCGABS(ABS_X), &x) < 0 || calls_->Ioctl(fd_, EVIOCGABS(ABS_Y), &y) < 0)
            return false;
        value_[0] = pending_[0] = x.value;
        value_[1] = pending_[1] = y.value;
        resync_ = false;
        return true;
    }

    std::shared_ptr<EventCalls> calls_;
    int fd_;
    double perG_[2];
    int32_t value_[2];
    int32_t pending_[2];
    bool resync_ = false;
};

void AddInputCandidates(const Places& places, std::vector<Candidate>& out)
{
    for (const auto& [number, path] : NumberedEntries(places.root + kInputFolder, "event")) {
        Candidate c;
        c.kind = Kind::Input;
        c.number = number;
        c.path = path;
        // Where sysfs tells the node's axes, one without x and y is not even opened: the search runs
        // every second while there is no sensor, and need not touch every keyboard.
        const std::string device = places.root + kInputClassFolder + "/event" + std::to_string(number) + "/device";
        const std::string axes = device + "/capabilities/abs";
        const bool axesKnown = access(axes.c_str(), F_OK) == 0;
        const bool xy = SysfsBit(axes, ABS_X) && SysfsBit(axes, ABS_Y);
        if (axesKnown && !xy)
            continue;
        const int fd = places.events->Open(path.c_str());
        if (fd < 0) {
            // Not ours to open (event nodes usually belong to the input group): sysfs still tells
            // whether it is an accelerometer, which is worth saying.
            const std::string why = std::strerror(errno);
            c.name = ReadLine(device + "/name");
            if (!xy || !(SysfsBit(device + "/properties", INPUT_PROP_ACCELEROMETER) || NamesAnAccelerometer(c.name)))
                continue;
            c.problem = "cannot be opened: " + why;
            out.push_back(std::move(c));
            continue;
        }
        InputFacts facts;
        const bool known = Query(*places.events, fd, facts);
        places.events->Close(fd);
        if (!known || !IsAccelerometer(facts))
            continue;
        c.name = facts.name;
        c.unitsPerG = UnitsPerG(facts.x);
        if (UnitsPerG(facts.x) <= 0 || UnitsPerG(facts.y) <= 0)
            c.problem = "its axes have neither a resolution nor a range";
        out.push_back(std::move(c));
    }
}

class SystemEventCalls : public EventCalls {
public:
    int Open(const char* path) override { return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC); }
    int Ioctl(int fd, unsigned long request, void* arg) override { return ioctl(fd, request, arg); }
    ssize_t Read(int fd, void* buffer, size_t size) override { return read(fd, buffer, size); }
    void Close(int fd) override { close(fd); }
};

}  // namespace

Places SystemPlaces() { return {"", std::make_shared<SystemEventCalls>()}; }

Places FakePlaces(const std::string& root) { return {root, std::make_shared<FakeEventCalls>()}; }

uint16_t ToReading(double g)
{
    const double reading = 32768.0 + g * 1000.0;
    if (!(reading > 0))  // NaN too
        return 0;
    return static_cast<uint16_t>(std::lround(std::min(reading, 65535.0)));
}

std::vector<Candidate> FindAccelerometers(const Places& places)
{
    std::vector<Candidate> found;
    AddIioCandidates(places, found);
    AddInputCandidates(places, found);
    // Stable: within a kind, by number, as listed.
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.kind < b.kind; });
    return found;
}

std::unique_ptr<Device> OpenDevice(const Places& places, const Candidate& candidate)
{
    if (candidate.kind != Kind::Input) {
        auto device = std::make_unique<IioDevice>();
        if (!device->Open(candidate.path))
            return nullptr;
        return device;
    }
    const int fd = places.events->Open(candidate.path.c_str());
    if (fd < 0)
        return nullptr;
    InputFacts facts;
    if (!Query(*places.events, fd, facts) || !IsAccelerometer(facts) || UnitsPerG(facts.x) <= 0 ||
        UnitsPerG(facts.y) <= 0) {
        places.events->Close(fd);
        return nullptr;
    }
    return std::make_unique<InputDevice>(places.events, fd, facts);
}

void Reader::SetPlaces(Places places)
{
    std::lock_guard lock(mutex_);
    if (!started_)
        places_ = std::move(places);
}

bool Reader::Get(uint16_t& first, uint16_t& second)
{
    std::call_once(firstCall_, [this] {
        Start();
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, kFirstSampleWait, [this] { return firstPassDone_; });
    });
    const uint64_t sample = latest_.load(std::memory_order_acquire);
    first = static_cast<uint16_t>(sample);
    second = static_cast<uint16_t>(sample >> 16);
    return (sample & kGood) != 0;
}

std::string Reader::Source() const
{
    std::lock_guard lock(mutex_);
    return source_;
}

void Reader::Start()
{
    std::lock_guard lock(mutex_);
    started_ = true;
    try {
        thread_ = std::thread(&Reader::Run, this, places_);
    } catch (...) {
        // No thread: the readings stay at rest.
        firstPassDone_ = true;
    }
}

void Reader::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void Reader::Run(Places places)
{
    std::unique_ptr<Device> device;
    // Rest stays a good reading until a device has given one: the first call must have a zero point.
    bool hadSample = false;
    for (;;) {
        bool good = false;
        if (!device) {
            std::string path;
            for (const Candidate& c : FindAccelerometers(places)) {
                if (c.problem.empty() && (device = OpenDevice(places, c))) {
                    path = c.path;
                    break;
                }
            }
            std::lock_guard lock(mutex_);
            source_ = path;
        }
        uint16_t first = 0, second = 0;
        if (device && device->Read(first, second)) {
            latest_.store(kGood | first | uint64_t{second} << 16, std::memory_order_release);
            good = hadSample = true;
        } else if (device) {
            // Keep the last readings, so a device that goes away leaves the window where it is.
            if (hadSample)
                latest_.fetch_and(~kGood, std::memory_order_release);
            device.reset();
            std::lock_guard lock(mutex_);
            source_.clear();
        }
        std::unique_lock lock(mutex_);
        if (!firstPassDone_) {
            firstPassDone_ = true;
            wake_.notify_all();
        }
        if (wake_.wait_for(lock, good ? kPollPause : kRetryPause, [this] { return stop_; }))
            return;
    }
}

}  // namespace kestrane::linuxsensor
