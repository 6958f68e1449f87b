#include "layer/posix/PathResolution.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace kestrane::os {

namespace {

// How many symbolic links one path may pass through, as the kernel allows.
constexpr int MaxLinkHops = 40;

std::string Join(bool absolute, const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& part : parts) {
        if (absolute || !out.empty())
            out += '/';
        out += part;
    }
    if (out.empty())
        out = absolute ? "/" : ".";
    return out;
}

std::string Below(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// A link's text; nullopt with errno.
std::optional<std::string> LinkText(const std::string& path, const struct stat& st)
{
    std::string text(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256, '\0');
    for (;;) {
        const ssize_t r = readlink(path.c_str(), text.data(), text.size());
        if (r < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(r) < text.size()) {
            text.resize(static_cast<std::size_t>(r));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

}  // namespace

namespace {

// Sticky and anyone may write it: anyone may put a name there, and only its owner take it away.
bool Shared(const struct stat& folder) { return (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH); }

}  // namespace

bool MayFollowLink(const struct stat& folder, const struct stat& link)
{
    return !Shared(folder) || link.st_uid == geteuid() || link.st_uid == folder.st_uid;
}

// As the kernel's may_create_in_sticky (fs/namei.c) with protected_regular at 1, root included.
bool MayWriteInto(const struct stat& folder, const struct stat& file)
{
    return !Shared(folder) || file.st_uid == geteuid() || file.st_uid == folder.st_uid;
}

std::optional<std::string> ResolveLinks(const std::string& given)
{
    if (given.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    bool absolute = given.starts_with('/');
    std::vector<std::string> done;  // parts resolved so far: folders, none of them a link
    std::string rest = given;       // what is left to walk, from `at`
    std::size_t at = 0;
    for (int hops = 0;;) {
        at = std::min(rest.find_first_not_of('/', at), rest.size());
        if (at == rest.size())
            break;
        const std::size_t end = std::min(rest.find('/', at), rest.size());
        std::string part = rest.substr(at, end - at);
        at = end;
        const bool last = at == rest.size();
        if (part == ".")
            continue;
        if (part == "..") {
            if (!done.empty() && done.back() != "..")
                done.pop_back();
            else if (!absolute)
                done.push_back(part);
            continue;
        }
        const std::string folder = Join(absolute, done);
        const std::string path = Below(folder, part);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT && last) {
                done.push_back(std::move(part));
                break;
            }
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode)) {
            // A slash after a name says it is a folder.
            if (!last && !S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return std::nullopt;
            }
            done.push_back(std::move(part));
            continue;
        }
        if (++hops > MaxLinkHops) {
            errno = ELOOP;
            return std::nullopt;
        }
        struct stat folderStat;
        if (stat(folder.c_str(), &folderStat) != 0)
            return std::nullopt;
        if (!MayFollowLink(folderStat, st)) {
            errno = EACCES;
            return std::nullopt;
        }
        const auto text = LinkText(path, st);
        if (!text)
            return std::nullopt;
        if (text->empty()) {
            errno = ENOENT;
            return std::nullopt;
        }
        if (text->starts_with('/')) {
            absolute = true;
            done.clear();
        }
        rest = *text + rest.substr(at);
        at = 0;
    }
    return Join(absolute, done);
}

int OpenWithoutLinks(const std::string& resolved, int flags, mode_t mode)
{
    // Kernels before 5.6 have no openat2 (ENOSYS); seccomp filters that predate it, as container
    // runtimes and sandboxes install, answer EPERM. There the last part at least is not followed.
    static std::atomic<bool> unsupported{false};
    if (!unsupported) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW);
        how.mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
        how.resolve = RESOLVE_NO_SYMLINKS;
        const long fd = syscall(SYS_openat2, AT_FDCWD, resolved.c_str(), &how, sizeof how);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
            return static_cast<int>(fd);
        if (errno == ENOSYS) {
            unsupported = true;
        } else {
            // EPERM is also what an open refused for the file itself says (an immutable file opened for
            // writing): only a plain open that then succeeds shows a filter.
            const int plain = open(resolved.c_str(), flags | O_NOFOLLOW, mode);
            if (plain >= 0)
                unsupported = true;
            return plain;
        }
    }
    return open(resolved.c_str(), flags | O_NOFOLLOW, mode);
}

bool OnKernelFilesystem(int fd)
{
    // Some have no name in the kernel's headers: configfs, fusectl, mqueue, nfsd.
    static constexpr std::uint32_t kinds[] = {
        PROC_SUPER_MAGIC,     SYSFS_MAGIC,           DEBUGFS_MAGIC,    TRACEFS_MAGIC,       SECURITYFS_MAGIC,
        SELINUX_MAGIC,        SMACK_MAGIC,           AAFS_MAGIC,       CGROUP_SUPER_MAGIC,  CGROUP2_SUPER_MAGIC,
        RDTGROUP_SUPER_MAGIC, BPF_FS_MAGIC,          PSTOREFS_MAGIC,   EFIVARFS_MAGIC,      DEVPTS_SUPER_MAGIC,
        BINFMTFS_MAGIC,       NSFS_MAGIC,            OPENPROM_SUPER_MAGIC, USBDEVICE_SUPER_MAGIC, XENFS_SUPER_MAGIC,
        0x62656570,           0x65735543,            0x19800202,       0x6e667364,
    };
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0)
        return false;
    return std::find(std::begin(kinds), std::end(kinds), static_cast<std::uint32_t>(fs.f_type)) != std::end(kinds);
}

}  // namespace kestrane::os
