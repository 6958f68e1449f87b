#include "layer/DocumentFile.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <new>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "layer/Exceptions.hpp"
#include "layer/posix/PathResolution.hpp"

namespace kestrane::os {

namespace {

[[noreturn]] void ThrowOpen(const std::string& path) { throw EFOpenError(ProgramText(Msg::FOpenError, path)); }
[[noreturn]] void ThrowCreate(const std::string& path) { throw EFCreateError(ProgramText(Msg::FCreateError, path)); }
[[noreturn]] void ThrowWrite() { throw EWriteError(ProgramText(Msg::WriteError)); }

// Takes an open-file-description lock over the whole file. False when someone else holds a lock
// that conflicts; a filesystem without locks counts as unlocked, since nobody can hold one there.
bool LockWholeFile(int fd, short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    int r;
    do
        r = fcntl(fd, F_OFD_SETLK, &lock);
    while (r != 0 && errno == EINTR);
    return r == 0 || (errno != EAGAIN && errno != EACCES);
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Ignores a signal while it lives: SIGXFSZ, so going past the file-size limit fails the call with
// EFBIG instead of ending the program; SIGIO, so another opener breaking a lease cannot end it.
class SignalIgnored {
public:
    explicit SignalIgnored(int signal) : signal_(signal)
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(signal_, &ignore, &previous_);
    }
    ~SignalIgnored() { sigaction(signal_, &previous_, nullptr); }
    SignalIgnored(const SignalIgnored&) = delete;
    SignalIgnored& operator=(const SignalIgnored&) = delete;

private:
    int signal_;
    struct sigaction previous_ {};
};

std::string Folder(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Name(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string InFolder(const std::string& folder, const std::string& name)
{
    return folder == "/" ? folder + name : folder + "/" + name;
}

// Opens a folder, resolved already, for the calls that work on names in it: once it is open, a link
// planted in its path later leads nothing astray. -1 with errno.
int OpenFolder(const std::string& folder) { return OpenWithoutLinks(folder, O_PATH | O_DIRECTORY | O_CLOEXEC); }

// Root passes every permission check of the kernel, yet a file nobody may write (no write bit at
// all, as a read-only attribute would be) must stay read-only for it too. For anyone else the kernel's
// own check, access control lists included, already ran when the file was opened.
bool WritableByMode(const struct stat& st)
{
    return geteuid() != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// Tries unique hidden names beside the target, named after it, until `take` accepts one. False with
// errno when a try fails other than with EEXIST, or when every try does.
template <class Take>
bool TakeHiddenName(const std::string& targetName, std::string& tempName, Take take)
{
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::mt19937_64 random{std::random_device{}()};
    // Leave room in the name's 255 bytes for the dot and the suffix.
    const std::string prefix = "." + targetName.substr(0, 240) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = prefix;
        for (int i = 0; i < 8; ++i)
            tempName += letters[random() % (sizeof letters - 1)];
        if (take(tempName))
            return true;
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

// Creates a new, unique, hidden file in the folder, named after the target. -1 with errno when it cannot.
int CreateTemporary(int folderFd, const std::string& targetName, mode_t mode, std::string& tempName)
{
    int fd = -1;
    TakeHiddenName(targetName, tempName, [&](const std::string& name) {
        fd = openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        return fd >= 0;
    });
    return fd;
}

void Reach(SaveStep step)
{
    if (WriterSeams().atStep)
        WriterSeams().atStep(step);
}

// Writes all bytes at `offset` in as many calls as it takes (Linux writes at most 0x7FFFF000 bytes
// in one), each retried when a signal interrupted it, reaching `afterEachCall` after each. False with
// errno when a call fails; a call that writes nothing counts as a full disk.
bool WriteAllAt(int fd, std::string_view bytes, off_t offset, std::optional<SaveStep> afterEachCall = {})
{
    while (!bytes.empty()) {
        const std::size_t chunk = std::min(bytes.size(), WriterSeams().writeCap);
        ssize_t r;
        do
            r = pwrite(fd, bytes.data(), chunk, offset);
        while (r < 0 && errno == EINTR);
        if (r <= 0) {
            if (r == 0)
                errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(r));
        offset += r;
        if (afterEachCall)
            Reach(*afterEachCall);
    }
    return true;
}

bool SyncFd(int fd)
{
    int r;
    do
        r = fsync(fd);
    while (r != 0 && errno == EINTR);
    return r == 0;
}

// Makes a rename in the folder durable. Best effort: the new file is complete and in place already,
// and should the rename not survive a crash the old one, equally complete, stands instead.
void SyncFolder(int folderFd)
{
    const int fd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    SyncFd(fd);
    close(fd);
}

// Whether a file may grow to `size` bytes under the process's file-size limit.
bool WithinSizeLimit(off_t size)
{
    struct rlimit limit;
    return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           static_cast<rlim_t>(size) <= limit.rlim_cur;
}

}  // namespace

namespace {

std::size_t g_readCap = 0;

}  // namespace

struct DocumentReader::State {
    std::string path;
    int fd = -1;
    std::size_t size = 0;  // 0: read to the end of the file
    std::size_t done = 0;
    bool ended = false;

    ~State() { CloseFd(fd); }
};

DocumentReader::DocumentReader(const std::string& path) : state_(std::make_unique<State>())
{
    State& s = *state_;
    s.path = path;
    // Only a regular file is opened, as Save does: opening a FIFO or a device may have effects of its
    // own (a FIFO's waiting writer goes on). Looked at without opening it first; non-blocking while
    // opening, so a FIFO put in its place meanwhile cannot hang the program either.
    const auto resolved = ResolveLinks(path);
    struct stat st;
    int look = resolved ? OpenWithoutLinks(*resolved, O_PATH | O_CLOEXEC | O_NOFOLLOW) : -1;
    const bool regular = look >= 0 && fstat(look, &st) == 0 && S_ISREG(st.st_mode);
    CloseFd(look);
    s.fd = regular ? OpenWithoutLinks(*resolved, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK) : -1;
    if (s.fd < 0)
        ThrowOpen(path);
    const bool ok = fstat(s.fd, &st) == 0 && S_ISREG(st.st_mode) && fcntl(s.fd, F_SETFL, 0) == 0 &&
                    LockWholeFile(s.fd, F_RDLCK);
    const off_t at = ok ? lseek(s.fd, 0, SEEK_CUR) : -1;
    if (at < 0)
        ThrowOpen(path);
    s.size = st.st_size > at ? static_cast<std::size_t>(st.st_size - at) : 0;
}

DocumentReader::~DocumentReader() = default;

std::size_t DocumentReader::Size() const { return state_->size; }

void DocumentReader::CapReadsForTesting(std::size_t bytes) { g_readCap = bytes; }

std::size_t DocumentReader::Read(std::span<char> into)
{
    State& s = *state_;
    std::size_t got = 0;
    while (got < into.size() && !s.ended) {
        // One read returns at most about 2 GiB on Linux, and a file may end sooner than it said.
        std::size_t want = into.size() - got;
        if (s.size > 0)
            want = std::min(want, s.size - s.done);
        if (g_readCap > 0)
            want = std::min(want, g_readCap);
        if (want == 0) {
            s.ended = true;
            break;
        }
        const ssize_t r = read(s.fd, into.data() + got, want);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            ThrowOpen(s.path);
        if (r == 0)
            s.ended = true;
        got += static_cast<std::size_t>(r);
        s.done += static_cast<std::size_t>(r);
    }
    return got;
}

namespace {

// What a file is besides its bytes, as Save keeps it.
struct Identity {
    using Attributes = std::vector<std::pair<std::string, std::string>>;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;        // permission bits with the set-ID and sticky bits
    Attributes attributes;  // extended attributes, access control lists among them, by name
    bool operator==(const Identity&) const = default;
};

// The value of a call that says how large a buffer it needs when given none. nullopt with errno.
template <class Call>
std::optional<std::string> Fetch(Call call)
{
    for (;;) {
        const ssize_t need = call(nullptr, 0);
        if (need <= 0)
            return need == 0 ? std::optional<std::string>("") : std::nullopt;
        std::string buffer(static_cast<std::size_t>(need), '\0');
        const ssize_t got = call(buffer.data(), buffer.size());
        if (got >= 0) {
            buffer.resize(static_cast<std::size_t>(got));
            return buffer;
        }
        if (errno != ERANGE)  // ERANGE: it grew meanwhile
            return std::nullopt;
    }
}

// The file's extended attributes by name; none where its filesystem has none. nullopt when unreadable.
std::optional<Identity::Attributes> ReadAttributes(int fd)
{
    const auto names = Fetch([&](char* buffer, std::size_t size) { return flistxattr(fd, buffer, size); });
    if (!names)
        return errno == ENOTSUP ? std::optional<Identity::Attributes>(Identity::Attributes{}) : std::nullopt;
    Identity::Attributes attributes;
    for (std::size_t at = 0; at < names->size();) {
        const std::size_t end = std::min(names->find('\0', at), names->size());
        const std::string name = names->substr(at, end - at);
        at = end + 1;
        const auto value =
            Fetch([&](char* buffer, std::size_t size) { return fgetxattr(fd, name.c_str(), buffer, size); });
        if (value)
            attributes.emplace_back(name, *value);
        else if (errno != ENODATA)  // ENODATA: removed meanwhile
            return std::nullopt;
    }
    std::sort(attributes.begin(), attributes.end());
    return attributes;
}

std::optional<Identity> ReadIdentity(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return std::nullopt;
    auto attributes = ReadAttributes(fd);
    if (!attributes)
        return std::nullopt;
    return Identity{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), std::move(*attributes)};
}

// Gives the file exactly the extended attributes `want` as far as we may: removes those it should
// not have, adds or changes the others.
void GiveAttributes(int fd, const Identity::Attributes& have, const Identity::Attributes& want)
{
    for (const auto& [name, value] : have)
        if (std::none_of(want.begin(), want.end(), [&](const auto& a) { return a.first == name; }))
            std::ignore = fremovexattr(fd, name.c_str());
    for (const auto& attribute : want)
        if (std::find(have.begin(), have.end(), attribute) == have.end())
            std::ignore = fsetxattr(fd, attribute.first.c_str(), attribute.second.data(), attribute.second.size(), 0);
}

// Gives the file the identity `want` as far as we may, and tells whether it has it now. The owner
// goes first, since changing it clears the set-ID bits and file capabilities; the mode goes last,
// since a mode without write permission refuses attributes.
bool GiveIdentity(int fd, const Identity& want)
{
    const auto have = ReadIdentity(fd);
    if (!have)
        return false;
    if (have->uid != want.uid || have->gid != want.gid)
        std::ignore = fchown(fd, want.uid, want.gid);
    GiveAttributes(fd, have->attributes, want.attributes);
    std::ignore = fchmod(fd, want.mode);
    return ReadIdentity(fd) == want;
}

constexpr const char* AccessList = "system.posix_acl_access";

std::optional<std::string> AttributeOf(const Identity::Attributes& attributes, const std::string& name)
{
    const auto found = std::find_if(attributes.begin(), attributes.end(), [&](const auto& a) { return a.first == name; });
    return found == attributes.end() ? std::nullopt : std::optional(found->second);
}

// Gives a backup, made owner-only and now holding the old bytes, the file's owner, group, access
// control list and mode (read and write bits only), as far as we may, so that at no moment may anyone
// read it who could not read the file. Where the group or the list cannot be given, the mode leaves
// out those they would have let in; the list of a group the backup does not have is not given at all.
bool GiveBackupIdentity(int fd, const struct stat& file, const std::optional<Identity>& identity)
{
    if (fchown(fd, file.st_uid, file.st_gid) != 0)
        std::ignore = fchown(fd, static_cast<uid_t>(-1), file.st_gid);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    const bool sameGroup = st.st_gid == file.st_gid;
    Identity::Attributes want;
    if (identity)
        for (const auto& attribute : identity->attributes)
            // File capabilities are a privilege, not a permission.
            if (attribute.first != "security.capability" && (sameGroup || attribute.first != AccessList))
                want.push_back(attribute);
    if (const auto have = ReadAttributes(fd))
        GiveAttributes(fd, *have, want);
    const auto now = ReadIdentity(fd);
    if (!now)
        return false;
    mode_t mode = file.st_mode & 0666;
    if (!sameGroup)
        mode &= ~static_cast<mode_t>(0070);
    // Without the file's list, the mode's group and other bits may let in whom the list shuts out.
    if (!identity || AttributeOf(now->attributes, AccessList) != AttributeOf(identity->attributes, AccessList))
        mode &= 0600;
    // We could read the file, so we may read its backup, which is how it is found after a crash.
    if (now->uid == geteuid())
        mode |= 0600;
    return fchmod(fd, mode) == 0;
}

// Whether the folder may refuse to let the target be replaced: in a sticky folder only the owner of
// the file or of the folder may (a privileged process too, which is not counted on).
bool StickyAndNotOurs(int folderFd, const struct stat& target)
{
    struct stat st;
    return fstat(folderFd, &st) == 0 && (st.st_mode & S_ISVTX) != 0 && target.st_uid != geteuid() &&
           st.st_uid != geteuid();
}

// Whether the file is a mount of its own over a name in the folder, as containers mount single
// configuration files: no rename replaces a mount point (EBUSY). Known by the mount each lies on;
// a kernel before 5.8 cannot tell, and then it counts as no. (Devices cannot tell: overlayfs reports
// a file's underlying device and the folder's own.)
bool MountedOver(int folderFd, int fd)
{
    struct statx folder {}, file {};
    return statx(folderFd, "", AT_EMPTY_PATH, STATX_MNT_ID, &folder) == 0 &&
           statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &file) == 0 && (folder.stx_mask & file.stx_mask & STATX_MNT_ID) &&
           folder.stx_mnt_id != file.stx_mnt_id;
}

// Whether someone else has the file open, where the system can tell: a write lease goes only to the
// file's sole opener. It is released at once, with SIGIO ignored meanwhile. No permission for a lease,
// or a filesystem without leases, cannot tell and counts as no.
bool OpenElsewhere(int fd)
{
    const SignalIgnored guard(SIGIO);
    int r;
    do
        r = fcntl(fd, F_SETLEASE, F_WRLCK);
    while (r != 0 && errno == EINTR);
    if (r == 0) {
        fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    return errno == EAGAIN || errno == EBUSY;
}

// Unnamed files are named through /proc, which must be there.
bool UnnamedFilesPossible() { return WriterSeams().unnamedFiles && access("/proc/self/fd", X_OK) == 0; }

// An unnamed file in the folder; -1 with errno, `unsupported` telling whether the filesystem has none.
int CreateUnnamed(int folderFd, mode_t mode, bool& unsupported)
{
    const int fd = openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    unsupported = fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
    return fd;
}

// Gives an unnamed file the name `name` in the folder; false with errno, EEXIST when the name is taken.
bool GiveName(int fd, int folderFd, const std::string& name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, self.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// The file that takes the text when the target is replaced: unnamed (`tempPath` empty) where the
// filesystem allows it, else hidden and named after the target. -1 with errno when it cannot be made.
int CreateTemporaryFor(int folderFd, const std::string& targetName, mode_t mode, std::string& tempName)
{
    tempName.clear();
    bool unsupported = true;
    if (UnnamedFilesPossible()) {
        const int fd = CreateUnnamed(folderFd, mode, unsupported);
        if (!unsupported)
            return fd;
    }
    const int fd = CreateTemporary(folderFd, targetName, mode, tempName);
    if (fd < 0)
        tempName.clear();
    return fd;
}

// Copies `from` from its start over `to`'s start; the count of bytes copied, or -1 with errno.
off_t CopyAll(int from, int to)
{
    char buffer[1 << 16];
    for (off_t at = 0;;) {
        ssize_t r;
        do
            r = pread(from, buffer, sizeof buffer, at);
        while (r < 0 && errno == EINTR);
        if (r <= 0)
            return r == 0 ? at : -1;
        if (!WriteAllAt(to, {buffer, static_cast<std::size_t>(r)}, at))
            return -1;
        at += r;
    }
}

// The backup's names: "NAME~", then "NAME.~1~", "NAME.~2~", ...
constexpr int MaxBackupNumber = 999;

std::string BackupName(const std::string& targetName, int number)
{
    const std::string base = targetName.substr(0, 240);
    return number == 0 ? base + "~" : base + ".~" + std::to_string(number) + "~";
}

// Tries the backup's names in order until `take` accepts one. False with errno when a try fails other
// than with EEXIST, or with EEXIST when every name is taken.
template <class Take>
bool TakeBackupName(const std::string& targetName, std::string& name, Take take)
{
    for (int number = 0; number <= MaxBackupNumber; ++number) {
        name = BackupName(targetName, number);
        if (take(name))
            return true;
        if (errno != EEXIST)
            break;
    }
    name.clear();
    return false;
}

bool AnyBackupNameFree(int folderFd, const std::string& targetName)
{
    struct stat st;
    for (int number = 0; number <= MaxBackupNumber; ++number)
        if (fstatat(folderFd, BackupName(targetName, number).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return true;
    return false;
}

// Every backup name is taken: the box names the last one tried, so the user sees which backup could
// not be made and that the numbers ran out.
[[noreturn]] void ThrowNoBackupName(const std::string& folder, const std::string& targetName)
{
    ThrowCreate(InFolder(folder, BackupName(targetName, MaxBackupNumber)));
}

// The copy of the old bytes made before a rewrite in place.
struct Backup {
    int fd = -1;
    int folderFd = -1;
    std::string folder;
    std::string name;  // once it has one
    off_t size = -1;   // once the old bytes are in it
};

// Makes the backup's file, owner-only, beside the target or else in the home folder: unnamed where the
// filesystem allows it, else under its name. False when no folder takes it; throws EFCreateError
// naming the backup when every backup name in the folder that takes it is taken.
bool CreateBackup(const std::string& folder, const std::string& targetName, Backup& backup)
{
    std::vector<std::string> folders{folder};
    if (const char* home = getenv("HOME"); home && *home)
        if (auto resolved = ResolveLinks(home))
            folders.push_back(std::move(*resolved));
    for (const std::string& candidate : folders) {
        backup.folderFd = OpenFolder(candidate);
        if (backup.folderFd < 0)
            continue;
        bool unsupported = true;
        if (UnnamedFilesPossible()) {
            backup.fd = CreateUnnamed(backup.folderFd, 0600, unsupported);
            if (backup.fd >= 0 && !AnyBackupNameFree(backup.folderFd, targetName)) {
                CloseFd(backup.fd);
                ThrowNoBackupName(candidate, targetName);
            }
        }
        if (unsupported &&
            !TakeBackupName(targetName, backup.name, [&](const std::string& name) {
                backup.fd = openat(backup.folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
                return backup.fd >= 0;
            }) &&
            errno == EEXIST)
            ThrowNoBackupName(candidate, targetName);
        if (backup.fd >= 0) {
            backup.folder = candidate;
            return true;
        }
        CloseFd(backup.folderFd);
    }
    return false;
}

}  // namespace

DocumentWriterSeams& WriterSeams()
{
    static DocumentWriterSeams seams;
    return seams;
}

struct DocumentWriter::State {
    std::string folder;                // the target's folder, with every symbolic link on the way resolved
    int folderFd = -1;                 // that folder, open
    std::string name;                  // the target's name in it
    int targetFd = -1;                 // the existing target, open and locked
    struct stat targetStat {};         // the existing target as it was found
    std::optional<Identity> identity;  // the existing target's, where it could be read
    off_t written = 0;
    bool committed = false;

    // Replacing: the new file, with its name once it has one.
    int tempFd = -1;
    std::string temp;

    // Rewriting in place.
    bool inPlace = false;
    Backup backup;
    bool touched = false;  // the target may hold new bytes

    void DropTemporary()
    {
        CloseFd(tempFd);
        if (!temp.empty())
            unlinkat(folderFd, temp.c_str(), 0);
        temp.clear();
    }

    // Puts the old bytes in the backup, on disk and under its name, once.
    void KeepOldBytes()
    {
        if (backup.size >= 0)
            return;
        const off_t size = CopyAll(targetFd, backup.fd);
        if (size < 0)
            ThrowWrite();
        if (!GiveBackupIdentity(backup.fd, targetStat, identity) || !SyncFd(backup.fd))
            ThrowWrite();
        Reach(SaveStep::BackupWritten);
        if (backup.name.empty() && !TakeBackupName(name, backup.name, [&](const std::string& candidate) {
                return GiveName(backup.fd, backup.folderFd, candidate);
            })) {
            if (errno == EEXIST)
                ThrowNoBackupName(backup.folder, name);
            ThrowWrite();
        }
        SyncFolder(backup.folderFd);
        backup.size = size;
        Reach(SaveStep::BackupNamed);
    }

    ~State()
    {
        DropTemporary();
        if (inPlace && touched && !committed) {
            // Put the old bytes back; the backup stays unless they are back on disk.
            const SignalIgnored guard(SIGXFSZ);
            bool restored = CopyAll(backup.fd, targetFd) == backup.size && ftruncate(targetFd, backup.size) == 0;
            if (restored && identity)
                GiveIdentity(targetFd, *identity);
            if (!restored || !SyncFd(targetFd))
                backup.name.clear();
        }
        if (!backup.name.empty())
            unlinkat(backup.folderFd, backup.name.c_str(), 0);
        CloseFd(backup.fd);
        CloseFd(backup.folderFd);
        CloseFd(targetFd);
        CloseFd(folderFd);
    }
};

DocumentWriter::DocumentWriter(const std::string& path) : state_(std::make_unique<State>())
{
    State& s = *state_;
    if (path.empty() || path.ends_with('/'))
        ThrowCreate(path);
    const auto target = ResolveLinks(path);
    if (!target)
        ThrowCreate(path);
    s.folder = Folder(*target);
    s.name = Name(*target);
    s.folderFd = OpenFolder(s.folder);
    if (s.folderFd < 0)
        ThrowCreate(path);

    struct stat& st = s.targetStat;
    const bool exists = fstatat(s.folderFd, s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        ThrowCreate(path);
    // The kernel's own files take a write as a command; the folder too for a new name. (A file
    // mounted over a name is checked again once open, before anything is written.)
    if (OnKernelFilesystem(s.folderFd))
        ThrowCreate(path);
    if (exists) {
        // Only a regular file is opened: opening a device or a FIFO may have effects of its own.
        if (!S_ISREG(st.st_mode))
            ThrowCreate(path);
        // Nor one that another user planted in a shared folder, checked again on what was opened.
        struct stat folderSt;
        if (fstat(s.folderFd, &folderSt) != 0 || !MayWriteInto(folderSt, st))
            ThrowCreate(path);
        s.targetFd = openat(s.folderFd, s.name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        if (s.targetFd < 0 || fstat(s.targetFd, &st) != 0 || !S_ISREG(st.st_mode) || !MayWriteInto(folderSt, st) ||
            OnKernelFilesystem(s.targetFd) || !WritableByMode(st) || !LockWholeFile(s.targetFd, F_WRLCK) ||
            OpenElsewhere(s.targetFd))
            ThrowCreate(path);
        s.identity = ReadIdentity(s.targetFd);
    }

    // Replace where a new file can take on the target's identity, else rewrite in place.
    s.inPlace = exists && (st.st_nlink > 1 || !s.identity || StickyAndNotOurs(s.folderFd, st) ||
                           MountedOver(s.folderFd, s.targetFd));
    if (!s.inPlace) {
        s.tempFd = CreateTemporaryFor(s.folderFd, s.name, exists ? 0600 : 0666, s.temp);
        if (s.tempFd < 0) {
            // A folder that takes no new file still lets a writable file in it be rewritten in place.
            if (!exists || (errno != EACCES && errno != EPERM))
                ThrowCreate(path);
            s.inPlace = true;
        } else if (exists && !GiveIdentity(s.tempFd, *s.identity)) {
            s.DropTemporary();
            s.inPlace = true;
        }
    }
    if (s.inPlace && !CreateBackup(s.folder, s.name, s.backup))
        ThrowCreate(path);
}

DocumentWriter::~DocumentWriter() = default;

void DocumentWriter::Write(std::string_view bytes)
{
    State& s = *state_;
    if (bytes.empty())
        return;
    const SignalIgnored guard(SIGXFSZ);
    const off_t end = s.written + static_cast<off_t>(bytes.size());
    if (!s.inPlace) {
        if (!WriteAllAt(s.tempFd, bytes, s.written, SaveStep::Writing))
            ThrowWrite();
        s.written = end;
        return;
    }
    // Check the size limit and reserve the space first, so neither a full disk nor the limit is found
    // with the old text half overwritten.
    if (!WithinSizeLimit(end))
        ThrowWrite();
    s.KeepOldBytes();
    int r;
    do
        r = fallocate(s.targetFd, FALLOC_FL_KEEP_SIZE, s.written, static_cast<off_t>(bytes.size()));
    while (r != 0 && errno == EINTR);
    if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
        ThrowWrite();
    Reach(SaveStep::Reserved);
    s.touched = true;
    if (!WriteAllAt(s.targetFd, bytes, s.written, SaveStep::Writing))
        ThrowWrite();
    s.written = end;
}

void DocumentWriter::Commit()
{
    State& s = *state_;
    if (s.committed)
        return;
    const SignalIgnored guard(SIGXFSZ);
    if (s.inPlace) {
        // An empty text, too, overwrites the old bytes.
        s.KeepOldBytes();
        s.touched = true;
        if (ftruncate(s.targetFd, s.written) != 0)
            ThrowWrite();
        // Writing cleared the set-ID bits and file capabilities; give back what we may.
        if (s.identity)
            GiveIdentity(s.targetFd, *s.identity);
        if (!SyncFd(s.targetFd))
            ThrowWrite();
        Reach(SaveStep::Written);
        s.committed = true;
        if (unlinkat(s.backup.folderFd, s.backup.name.c_str(), 0) == 0)
            SyncFolder(s.backup.folderFd);
        s.backup.name.clear();
        return;
    }
    // Again after the writes, which clear the set-ID bits and file capabilities.
    if ((s.identity && !GiveIdentity(s.tempFd, *s.identity)) || !SyncFd(s.tempFd))
        ThrowWrite();
    Reach(SaveStep::TemporaryWritten);
    if (s.temp.empty() && !TakeHiddenName(s.name, s.temp, [&](const std::string& name) {
            return GiveName(s.tempFd, s.folderFd, name);
        })) {
        s.temp.clear();
        ThrowWrite();
    }
    const int fd = s.tempFd;
    s.tempFd = -1;
    if (close(fd) != 0 || renameat(s.folderFd, s.temp.c_str(), s.folderFd, s.name.c_str()) != 0)
        ThrowWrite();
    s.temp.clear();
    s.committed = true;
    Reach(SaveStep::Replaced);
    CloseFd(s.targetFd);
    SyncFolder(s.folderFd);
}

}  // namespace kestrane::os
