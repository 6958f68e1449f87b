#include "devices/Accelerometers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

namespace kestrane::linuxsensor {

const char* const kBusyText = "busy: another program streams this sensor";

namespace {

using namespace std::chrono_literals;
using sensorlib::Look;

constexpr const char* kIioFolder = "/sys/bus/iio/devices";
constexpr const char* kInputFolder = "/dev/input";
constexpr const char* kInputClassFolder = "/sys/class/input";
constexpr double kStandardGravity = 9.80665;
// A device that opens is read this many times, this far apart, before it is passed over: long enough
// for a device that is starting, short enough that the first call's second covers a few of them.
constexpr int kProbeReads = 5;
constexpr int kProbePauseMs = 40;
// hdaps and applesmc declare their axes as -256..256 and nothing more (hdaps.c, applesmc.c: no scale in
// either driver); the range is taken as ±2 g, an assumption.
constexpr double kAssumedFullScaleG = 2.0;
// The lis3lv02d driver scales its readings to milli-g itself (lis3lv02d.c: position * scale /
// LIS3_ACCURACY, with LIS3_SENSITIVITY_12B and _8B), so its range is ±2000 on 12-bit parts and ±2304
// on 8-bit ones, 1000 per g either way.
constexpr const char* kLis3Name = "ST LIS3LV02DL Accelerometer";
constexpr double kLis3UnitsPerG = 1000.0;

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

// An attribute file, opened without blocking and kept only when it is a regular file, as sysfs
// attributes are: a pipe or a device in its place would hold up the reader. -1 with errno otherwise.
int OpenAttribute(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// One attribute's number, read again from the start of an open file. Sets `trouble` when there is none.
bool ReadNumber(EventCalls& calls, int fd, double& out, Trouble& trouble, std::string& why)
{
    char text[64];
    const ssize_t n = calls.ReadAttribute(fd, text, sizeof text - 1);
    if (n < 0) {
        // IIO drivers refuse direct reads while their buffer streams to another program
        // (bmc150-accel-core.c bmc150_accel_get_axis, st_sensors_core.c st_sensors_read_info_raw:
        // iio_device_claim_direct_mode fails with -EBUSY).
        trouble = errno == EBUSY ? Trouble::Busy : Trouble::Error;
        why = errno == EBUSY ? kBusyText : std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    text[n] = '\0';
    const char* p = text;
    if (ParseDecimal(p, out) && OnlySpaceLeft(p) && std::isfinite(out))
        return true;
    trouble = Trouble::NoNumber;
    why = "gives no number";
    return false;
}

bool ReadText(const std::string& path, char* text, std::size_t size)
{
    const int fd = OpenAttribute(path);
    if (fd < 0)
        return false;
    const ssize_t n = pread(fd, text, size - 1, 0);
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
    explicit IioDevice(std::shared_ptr<EventCalls> calls) : calls_(std::move(calls)) {}
    ~IioDevice() override { Close(); }

    bool Open(const std::string& dir)
    {
        double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        char text[256];
        // The accelerometer's own matrix, the one shared by every input channel (bmc150-accel-core.c
        // registers IIO_MOUNT_MATRIX(IIO_SHARED_BY_DIR, ...), which sysfs names in_mount_matrix), or the
        // device's.
        if ((ReadText(dir + "/in_accel_mount_matrix", text, sizeof text) ||
             ReadText(dir + "/in_mount_matrix", text, sizeof text) ||
             ReadText(dir + "/mount_matrix", text, sizeof text)) &&
            ParseMatrix(text, m)) {
            std::memcpy(matrix_, m, sizeof m);
        } else {
            const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
            std::memcpy(matrix_, identity, sizeof identity);
        }
        // Only the device's x and y are wanted; z only when the matrix mixes it into them.
        axisCount_ = (matrix_[0][2] != 0 || matrix_[1][2] != 0) ? 3 : 2;
        // A value's file that is there but cannot be opened as a regular file makes the device unusable:
        // without its scale, say, the readings would be taken as m/s².
        const auto attribute = [this, &dir](const std::string& name, int& fd) {
            fd = OpenAttribute(dir + "/" + name);
            if (fd >= 0 || errno == ENOENT)
                return true;
            troubleText_ = "cannot be opened: " + name +
                           (errno == EINVAL ? std::string(" is not a regular file") : ": " + std::string(std::strerror(errno)));
            return false;
        };
        for (int a = 0; a < axisCount_; ++a) {
            const std::string axis = std::string(1, "xyz"[a]);
            Channel& c = axes_[a];
            if (!attribute("in_accel_" + axis + "_raw", c.raw) || !attribute("in_accel_" + axis + "_scale", c.scale) ||
                (c.scale < 0 && !attribute("in_accel_scale", c.scale)) ||
                !attribute("in_accel_" + axis + "_offset", c.offset) ||
                (c.offset < 0 && !attribute("in_accel_offset", c.offset)))
                return false;
            if (c.raw < 0) {
                troubleText_ = "cannot be opened: in_accel_" + axis + "_raw is missing";
                return false;
            }
        }
        return true;
    }

    bool Read(uint16_t& first, uint16_t& second) override
    {
        double sensor[3] = {0, 0, 0};
        for (int a = 0; a < axisCount_; ++a) {
            const Channel& c = axes_[a];
            double raw = 0, scale = 1, offset = 0;
            if (!ReadNumber(*calls_, c.raw, raw, trouble_, troubleText_) ||
                (c.scale >= 0 && !ReadNumber(*calls_, c.scale, scale, trouble_, troubleText_)) ||
                (c.offset >= 0 && !ReadNumber(*calls_, c.offset, offset, trouble_, troubleText_)))
                return false;
            sensor[a] = (raw + offset) * scale;
        }
        double device[2];
        for (int i = 0; i < 2; ++i)
            device[i] = matrix_[i][0] * sensor[0] + matrix_[i][1] * sensor[1] + matrix_[i][2] * sensor[2];
        if (!std::isfinite(device[0]) || !std::isfinite(device[1])) {
            trouble_ = Trouble::NoNumber;
            troubleText_ = "gives no number";
            return false;
        }
        trouble_ = Trouble::None;
        troubleText_.clear();
        first = ToReading(device[1] / kStandardGravity);
        second = ToReading(device[0] / kStandardGravity);
        return true;
    }

private:
    void Close()
    {
        for (Channel& c : axes_)
            for (int* fd : {&c.raw, &c.scale, &c.offset})
                if (*fd >= 0)
                    close(*fd);
    }

    std::shared_ptr<EventCalls> calls_;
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
        // Where it sits: the label convertibles' drivers give (bmc150, kxcjk-1013: "accel-display",
        // "accel-base"), or the location attribute (cros_ec_sensors_core.c: "lid", "base").
        const std::string label = ReadLine(path + "/label");
        const std::string location = ReadLine(path + "/location");
        if (label == "accel-display" || location == "lid")
            c.kind = Kind::IioDisplay;
        else if (label == "accel-base" || location == "base")
            c.kind = Kind::IioBase;
        else
            c.kind = Kind::Iio;
        for (const std::string& more : {label, location})
            if (!more.empty())
                c.name += (c.name.empty() ? "" : ", ") + more;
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

// Units per g: the axis's resolution where the device has the accelerometer property (input.h and the
// kernel's event-codes documentation: for accelerometer axes, resolution is units per g; for any other
// device it is units per millimetre); the lis3lv02d's milli-g; else the range taken as ±2 g. 0 when none
// applies. `assumed` tells the range was taken.
double UnitsPerG(const InputFacts& facts, const input_absinfo& axis, bool* assumed = nullptr)
{
    if (assumed)
        *assumed = false;
    if (facts.accelerometerProperty && axis.resolution > 0)
        return axis.resolution;
    if (facts.name == kLis3Name)
        return kLis3UnitsPerG;
    if (assumed)
        *assumed = true;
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
        perG_[0] = UnitsPerG(facts, facts.x);
        perG_[1] = UnitsPerG(facts, facts.y);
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
            if (n <= 0) {
                // Gone (ENODEV) or broken.
                trouble_ = Trouble::Error;
                troubleText_ = n < 0 ? std::string("cannot be read: ") + std::strerror(errno) : "ended";
                return false;
            }
            for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof *events); ++i)
                Take(events[i]);
            if (n < static_cast<ssize_t>(sizeof events))
                break;
        }
        if (resync_ && !Resync()) {
            trouble_ = Trouble::Error;
            troubleText_ = std::string("cannot be read: ") + std::strerror(errno);
            return false;
        }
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
        c.unitsPerG = UnitsPerG(facts, facts.x, &c.unitsAssumed);
        if (UnitsPerG(facts, facts.x) <= 0 || UnitsPerG(facts, facts.y) <= 0)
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
    ssize_t ReadAttribute(int fd, char* buffer, size_t size) override { return pread(fd, buffer, size, 0); }
};

}  // namespace

Places SystemPlaces() { return {"", std::make_shared<SystemEventCalls>()}; }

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

std::unique_ptr<Device> OpenDevice(const Places& places, const Candidate& candidate, std::string* why)
{
    if (candidate.kind != Kind::Input) {
        auto device = std::make_unique<IioDevice>(places.events);
        if (!device->Open(candidate.path)) {
            if (why)
                *why = device->LastTroubleText();
            return nullptr;
        }
        return device;
    }
    const int fd = places.events->Open(candidate.path.c_str());
    if (fd < 0) {
        if (why)
            *why = std::string("cannot be opened: ") + std::strerror(errno);
        return nullptr;
    }
    InputFacts facts;
    if (!Query(*places.events, fd, facts) || !IsAccelerometer(facts) || UnitsPerG(facts, facts.x) <= 0 ||
        UnitsPerG(facts, facts.y) <= 0) {
        places.events->Close(fd);
        if (why)
            *why = "cannot be opened: no longer an accelerometer";
        return nullptr;
    }
    return std::make_unique<InputDevice>(places.events, fd, facts);
}

Choice Choose(const Places& places, const std::function<bool(int)>& pause)
{
    Choice choice;
    bool opened = false, anyFound = false;
    for (Candidate& c : FindAccelerometers(places)) {
        anyFound = true;
        choice.considered.push_back({std::move(c), {}, Trouble::None});
    }
    for (std::size_t i = 0; i < choice.considered.size() && !choice.device; ++i) {
        Considered& k = choice.considered[i];
        if (!k.candidate.problem.empty()) {
            k.passedOver = k.candidate.problem;
            continue;
        }
        auto device = OpenDevice(places, k.candidate, &k.passedOver);
        if (!device) {
            k.trouble = Trouble::Error;
            continue;
        }
        opened = true;
        bool stop = false;
        for (int attempt = 0; attempt < kProbeReads; ++attempt) {
            if (attempt > 0 && !pause(kProbePauseMs)) {
                stop = true;
                break;
            }
            if (device->Read(choice.first, choice.second)) {
                choice.device = std::move(device);
                choice.chosen = i;
                break;
            }
        }
        if (!choice.device) {
            k.trouble = device->LastTrouble();
            k.passedOver = device->LastTroubleText();
        }
        if (stop)
            break;
    }
    choice.look = choice.device ? Look::Sample : opened ? Look::NotYet : anyFound ? Look::Failed : Look::NoDevice;
    return choice;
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
        wake_.wait_for(lock, std::chrono::milliseconds(sensorlib::SamplingPolicy::kFirstCallWaitMs),
                       [this] { return policy_.Settled(); });
    });
    std::lock_guard lock(mutex_);
    const auto readings = policy_.Current();
    first = readings.first;
    second = readings.second;
    return readings.good;
}

std::string Reader::Source() const
{
    std::lock_guard lock(mutex_);
    return source_;
}

sensorlib::SensorState Reader::State() const
{
    std::lock_guard lock(mutex_);
    return policy_.State();
}

void Reader::Start()
{
    std::lock_guard lock(mutex_);
    started_ = true;
    try {
        thread_ = std::thread(&Reader::Run, this, places_);
    } catch (...) {
        // No thread: the readings stay at rest.
        policy_.Take(Look::NoDevice);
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
    // Waits `ms` unless told to stop; false when told.
    const auto pause = [this](int ms) {
        std::unique_lock lock(mutex_);
        return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
    };
    std::unique_ptr<Device> device;
    for (;;) {
        Look look;
        uint16_t first = 0, second = 0;
        std::string path;
        if (!device) {
            Choice choice = Choose(places, pause);
            look = choice.look;
            first = choice.first;
            second = choice.second;
            if (choice.device) {
                device = std::move(choice.device);
                path = choice.considered[choice.chosen].candidate.path;
            }
        } else if (device->Read(first, second)) {
            look = Look::Sample;
        } else {
            // Gone or broken: chosen afresh at the next look.
            look = Look::Failed;
            device.reset();
        }
        int pauseMs;
        {
            std::lock_guard lock(mutex_);
            if (look != Look::Sample || !path.empty())
                source_ = path;
            pauseMs = policy_.Take(look, first, second);
        }
        wake_.notify_all();
        if (!pause(pauseMs))
            return;
    }
}

}  // namespace kestrane::linuxsensor
