#pragma once
// The file through which the sensor pad sets the simulator's readings: its place, its layout, and
// the one reader and writer of it. Shared by the simulator library and the pad. On Windows the
// "file" is a named section of the paging file (below).
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kestrane::simulator {

constexpr uint16_t kResting = 32768;

struct Readings {
    uint16_t first = kResting;
    uint16_t second = kResting;
    bool operator==(const Readings&) const = default;
};

// The file's 12 bytes, native byte order (both ends run on one machine). Both readings live in one
// 32-bit word, so a reader never sees half of a change.
struct Layout {
    static constexpr uint32_t kMagic = 0x4B534E31;  // "1NSK" in memory
    static constexpr uint32_t kVersion = 1;
    uint32_t magic;
    uint32_t version;
    uint32_t readings;  // first axis in the low half, second in the high half
};

// The readings a mapped layout holds, or the resting pair when it does not hold the layout (yet).
inline Readings LoadReadings(Layout* map)
{
    if (!map || std::atomic_ref(map->magic).load(std::memory_order_acquire) != Layout::kMagic ||
        map->version != Layout::kVersion)
        return {};
    const uint32_t word = std::atomic_ref(map->readings).load(std::memory_order_relaxed);
    return {static_cast<uint16_t>(word), static_cast<uint16_t>(word >> 16)};
}

inline void StoreReadings(Layout* map, Readings r)
{
    std::atomic_ref(map->readings).store(r.first | static_cast<uint32_t>(r.second) << 16, std::memory_order_relaxed);
}

// A writer's start: a mapping without the layout starts over at rest; readings already there are kept.
inline void PrepareLayout(Layout* map)
{
    if (std::atomic_ref(map->magic).load(std::memory_order_acquire) != Layout::kMagic ||
        map->version != Layout::kVersion) {
        StoreReadings(map, Readings{});
        map->version = Layout::kVersion;
        std::atomic_ref(map->magic).store(Layout::kMagic, std::memory_order_release);
    }
}

#ifdef _WIN32

// Per logon session ("Local\"), so each user at the computer has a pad of their own. The section
// lasts while the pad or a simulator holds it: a pad started again finds the readings it left.
constexpr wchar_t kSectionName[] = L"Local\\Kestrane.SensorReadings";

class SharedFile {
public:
    SharedFile() = default;
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    ~SharedFile() { Close(); }

    bool IsOpen() const { return map_ != nullptr; }

    // Maps the pad's section for reading. False (and closed) when there is none, or it is too small
    // for the layout (a section of that name made by something else).
    bool OpenForReading()
    {
        Close();
        section_ = OpenFileMappingW(FILE_MAP_READ, FALSE, kSectionName);
        return section_ && Map(FILE_MAP_READ);
    }

    // Maps the section for writing, making it where there is none. False, with the system's error
    // (GetLastError), when that is impossible.
    bool OpenForWriting()
    {
        Close();
        section_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Layout), kSectionName);
        if (!section_ || !Map(FILE_MAP_READ | FILE_MAP_WRITE))
            return false;
        PrepareLayout(map_);
        return true;
    }

    void Close()
    {
        if (map_)
            UnmapViewOfFile(map_);
        if (section_)
            CloseHandle(section_);
        map_ = nullptr;
        section_ = nullptr;
    }

    Readings Load() const { return LoadReadings(map_); }
    void Store(Readings r) { StoreReadings(map_, r); }

private:
    bool Map(DWORD access)
    {
        // A view larger than the section fails, so a short section is never read past its end.
        map_ = static_cast<Layout*>(MapViewOfFile(section_, access, 0, 0, sizeof(Layout)));
        if (!map_) {
            const DWORD error = GetLastError();
            Close();
            SetLastError(error);
        }
        return map_ != nullptr;
    }

    HANDLE section_ = nullptr;
    Layout* map_ = nullptr;
};

#else

// Per user: the user's runtime folder where the session has one, else a per-user name in /tmp.
// False when the path does not fit.
inline bool SharedFilePath(char* out, std::size_t size)
{
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    const int n = dir && dir[0] == '/' ? std::snprintf(out, size, "%s/kestrane-sensor", dir)
                                       : std::snprintf(out, size, "/tmp/kestrane-sensor-%u",
                                                       static_cast<unsigned>(geteuid()));
    return n > 0 && static_cast<std::size_t>(n) < size;
}

// A mapping of the file. Only a regular file of the user's own is used, never one behind a symbolic
// link: in /tmp anyone could plant one.
class SharedFile {
public:
    SharedFile() = default;
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    ~SharedFile() { Close(); }

    bool IsOpen() const { return map_ != nullptr; }

    // The file named by `path` as it stood when it was mapped (a new file under the name is another).
    bool Maps(const struct stat& st) const { return map_ && st.st_dev == dev_ && st.st_ino == ino_; }

    // Maps an existing file for reading. False (and closed) when it is missing or not usable.
    bool OpenForReading(const char* path) { return Open(path, O_RDONLY, PROT_READ); }

    // Maps the file for writing, creating it (mode 0600) or starting a file without the layout over
    // at rest; readings already there are kept. False, with errno set, when that is impossible.
    bool OpenForWriting(const char* path)
    {
        if (!Open(path, O_RDWR | O_CREAT, PROT_READ | PROT_WRITE))
            return false;
        PrepareLayout(map_);
        return true;
    }

    void Close()
    {
        if (map_)
            munmap(map_, sizeof(Layout));
        map_ = nullptr;
    }

    // The readings, or the resting pair when the file does not hold the layout (yet).
    Readings Load() const { return LoadReadings(map_); }
    void Store(Readings r) { StoreReadings(map_, r); }

private:
    bool Open(const char* path, int flags, int protection)
    {
        Close();
        const int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        struct stat st {};
        void* map = MAP_FAILED;
        if (fstat(fd, &st) != 0) {
        } else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            errno = EACCES;
        } else if (st.st_size < static_cast<off_t>(sizeof(Layout)) && !(protection & PROT_WRITE)) {
            errno = EINVAL;  // mapping past the end would fault on access
        } else if (st.st_size >= static_cast<off_t>(sizeof(Layout)) || ftruncate(fd, sizeof(Layout)) == 0) {
            map = mmap(nullptr, sizeof(Layout), protection, MAP_SHARED, fd, 0);
        }
        const int saved = errno;
        close(fd);
        errno = saved;
        if (map == MAP_FAILED)
            return false;
        map_ = static_cast<Layout*>(map);
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        return true;
    }

    Layout* map_ = nullptr;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

#endif

}  // namespace kestrane::simulator
