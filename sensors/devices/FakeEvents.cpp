/*
 * Simulates the device calls over plain files, with every answer taken from the files at the
 * moment of the call. Open checks read permission and records a Node for the new descriptor,
 * naming the ".events" file beside the node. Ioctl reads and parses the description file again on
 * each call and answers the evdev queries from it. Read hands out whole input_event records from
 * the events file and advances that descriptor's offset, and Close forgets the Node. nodes_ is
 * guarded by mutex_, so several threads can share one FakeEventCalls.
 */
#include "devices/FakeEvents.hpp"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sstream>
#include <string_view>
#include <cstdlib>
#include <string>
#include <vector>

namespace kestrane::linuxsensor {

namespace {

struct Description {
    std::string name;
    std::vector<int> properties;
    std::map<int, input_absinfo> axes;
};

// A file unlinked while open keeps its descriptor but has a link count of 0, so a deleted node
// reads as a device that went away.
bool Gone(int fd)
{
    struct stat st {};
    return fstat(fd, &st) != 0 || st.st_nlink == 0;
}

// pread from offset 0 leaves the descriptor's position alone, so each call sees the file's current
// text. Unknown first words and lines whose numbers fail to parse are skipped, and a later abs
// line for the same code replaces the earlier one.
Description Describe(int fd)
{
    std::string text;
    char chunk[4096];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, chunk, sizeof chunk, at);
        if (n <= 0)
            break;
        text.append(chunk, n);
        at += n;
    }
    Description d;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string what;
        words >> what;
        if (what == "name") {
            // The rest of the line after leading spaces becomes the name, so spaces inside it are
            // kept.
            std::getline(words >> std::ws, d.name);
        } else if (what == "property") {
            int bit = 0;
            if (words >> bit)
                d.properties.push_back(bit);
        } else if (what == "abs") {
            int code = 0;
            input_absinfo a{};
            if (words >> code >> a.minimum >> a.maximum >> a.fuzz >> a.flat >> a.resolution >> a.value)
                d.axes[code] = a;
        }
    }
    return d;
}

// Fills a bit mask of `size` bytes laid out as the kernel lays one out, and returns its size.
int CopyBits(const std::vector<int>& bits, void* arg, unsigned size)
{
    constexpr int kLongBits = sizeof(unsigned long) * CHAR_BIT;
    // One word more than size needs, so the memcpy below never reads past the vector. With 8-byte
    // longs, property 6 sets bit 6 of words[0].
    std::vector<unsigned long> words(size / sizeof(unsigned long) + 1, 0);
    for (const int bit : bits)
        if (bit >= 0 && static_cast<unsigned>(bit / kLongBits) < words.size())
            words[bit / kLongBits] |= 1UL << (bit % kLongBits);
    std::memcpy(arg, words.data(), size);
    return static_cast<int>(size);
}

}  // namespace

int FakeEventCalls::Open(const char* path)
{
    struct stat st {};
    if (stat(path, &st) != 0)
        return -1;
    // A user without access meets EACCES, even where the tests run as root.
    if ((st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) == 0) {
        errno = EACCES;
        return -1;
    }
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    Node node;
    node.eventsPath = std::string(path) + ".events";
    std::lock_guard lock(mutex_);
    nodes_[fd] = node;
    return fd;
}

int FakeEventCalls::Ioctl(int fd, unsigned long request, void* arg)
{
    if (Gone(fd)) {
        errno = ENODEV;
        return -1;
    }
    if (_IOC_TYPE(request) != 'E') {
        errno = ENOTTY;
        return -1;
    }
    const Description d = Describe(fd);
    const unsigned nr = _IOC_NR(request), size = _IOC_SIZE(request);
    // Copies the name and its terminator, cut to the caller's size, and returns the count copied.
    if (nr == _IOC_NR(EVIOCGNAME(0))) {
        const std::size_t n = std::min<std::size_t>(size, d.name.size() + 1);
        std::memcpy(arg, d.name.c_str(), n);
        return static_cast<int>(n);
    }
    if (nr == _IOC_NR(EVIOCGPROP(0)))
        return CopyBits(d.properties, arg, size);
    // EV_SYN is always reported, and EV_ABS only when at least one axis was described.
    if (nr == _IOC_NR(EVIOCGBIT(0, 0))) {
        std::vector<int> types{EV_SYN};
        if (!d.axes.empty())
            types.push_back(EV_ABS);
        return CopyBits(types, arg, size);
    }
    if (nr == _IOC_NR(EVIOCGBIT(EV_ABS, 0))) {
        std::vector<int> codes;
        for (const auto& [code, info] : d.axes)
            codes.push_back(code);
        return CopyBits(codes, arg, size);
    }
    // Bit queries for other event types answer with an empty mask instead of failing.
    if (nr > _IOC_NR(EVIOCGBIT(0, 0)) && nr < _IOC_NR(EVIOCGBIT(EV_MAX + 1, 0)))
        return CopyBits({}, arg, size);
    if (nr >= _IOC_NR(EVIOCGABS(0)) && nr <= _IOC_NR(EVIOCGABS(ABS_MAX)) && size == sizeof(input_absinfo)) {
        // The axis code is the request's number less EVIOCGABS(0)'s, so axis 1 comes from
        // EVIOCGABS(1).
        const auto axis = d.axes.find(static_cast<int>(nr - _IOC_NR(EVIOCGABS(0))));
        if (axis == d.axes.end()) {
            errno = EINVAL;
            return -1;
        }
        std::memcpy(arg, &axis->second, sizeof axis->second);
        return 0;
    }
    errno = EINVAL;
    return -1;
}

ssize_t FakeEventCalls::Read(int fd, void* buffer, size_t size)
{
    if (Gone(fd)) {
        errno = ENODEV;
        return -1;
    }
    std::lock_guard lock(mutex_);
    // An fd that Open never saw gets a default Node whose empty path cannot open, so its reads
    // answer EAGAIN.
    Node& node = nodes_[fd];
    if (node.events < 0)
        node.events = open(node.eventsPath.c_str(), O_RDONLY | O_CLOEXEC);
    // Rounds the request down to whole records: with 24-byte records, a 50-byte buffer asks for 48
    // bytes.
    const size_t whole = size / sizeof(input_event) * sizeof(input_event);
    const ssize_t n = node.events >= 0 ? pread(node.events, buffer, whole, node.offset) : 0;
    // A partial record at the file's end is not handed out, and the offset stops before it.
    const ssize_t records = n > 0 ? n / static_cast<ssize_t>(sizeof(input_event)) * sizeof(input_event) : 0;
    if (records == 0) {
        errno = EAGAIN;
        return -1;
    }
    node.offset += records;
    return records;
}

void FakeEventCalls::Close(int fd)
{
    std::lock_guard lock(mutex_);
    if (const auto node = nodes_.find(fd); node != nodes_.end()) {
        if (node->second.events >= 0)
            close(node->second.events);
        nodes_.erase(node);
    }
    // The descriptor is closed even when no Node was recorded for it.
    close(fd);
}

ssize_t FakeEventCalls::ReadAttribute(int fd, char* buffer, size_t size)
{
    // Attributes of a device that went away answer ENODEV, as sysfs does once a device is removed.
    if (Gone(fd)) {
        errno = ENODEV;
        return -1;
    }
    const ssize_t n = pread(fd, buffer, size, 0);
    // A file holding "error 16" makes this return -1 with errno 16.
    if (n > 6 && std::string_view(buffer, 6) == "error ") {
        errno = std::atoi(std::string(buffer + 6, n - 6).c_str());
        return -1;
    }
    return n;
}

// Each call makes a new FakeEventCalls, so every Places keeps its own table of open nodes.
Places FakePlaces(const std::string& root) { return {root, std::make_shared<FakeEventCalls>()}; }

}  // namespace kestrane::linuxsensor
