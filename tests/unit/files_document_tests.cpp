/*
 * Exercises DocumentReader and DocumentWriter, which load and save a document's bytes. The reader
 * refuses anything that is not a regular file and reads only up to the size seen at opening. The
 * writer refuses up front in its constructor, writes, and changes nothing until Commit. Each test
 * gets a fresh folder and a throwaway HOME for backups that cannot go beside the file. WriterSeams
 * lets tests cap write sizes, switch off unnamed files, and hook each SaveStep to watch it, fail
 * it, or kill the process there. Cases that need another user, a mount or a tmpfs run only as
 * root. They fork children that drop to uid Nobody, because root passes permission checks that
 * others fail.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "TestMessages.hpp"
#include "TestRequire.hpp"
#include "layer/Directory.hpp"
#include "layer/DocumentFile.hpp"
#include "layer/Exceptions.hpp"

using namespace kestrane;
using namespace kestrane::os;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

namespace {

// Root bypasses file permission checks, so several tests either need it or must drop it in a
// child.
bool IsRoot() { return geteuid() == 0; }

// Reads the whole file as raw bytes, outside the code under test. A file that cannot be opened
// reads as empty.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets up test files directly, truncating whatever was there, so the setup never goes through the
// writer being tested.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What a folder holds, sorted; a temporary file left behind shows up here.
Names List(const std::string& folder)
{
    // The directory order is arbitrary, so sorting lets whole listings be compared to expected
    // vectors.
    Names names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Save's sequence: create, write unless empty, commit.
void Save(const std::string& path, const std::string& text)
{
    // The constructor is where refusals surface as EFCreateError. Write is skipped for empty text,
    // and nothing takes effect without Commit.
    DocumentWriter writer(path);
    if (!text.empty())
        writer.Write(text);
    writer.Commit();
}

// Everything the reader hands out, asked for `piece` bytes at a time.
std::string ReadAll(DocumentReader& reader, std::size_t piece = 4096)
{
    std::string bytes, buffer(piece, '\0');
    while (const std::size_t n = reader.Read(buffer)) {
        bytes.append(buffer, 0, n);
        if (n < piece) {
            EXPECT_EQ(reader.Read(buffer), 0u) << "only the end reads short";
        }
    }
    return bytes;
}

// Checks that the bytes read match the size reported at opening. It therefore suits only files
// whose size is known up front; /proc files report 0 and are read with ReadAll instead.
std::string Load(const std::string& path)
{
    DocumentReader reader(path);
    const std::size_t size = reader.Size();
    std::string bytes = ReadAll(reader);
    EXPECT_EQ(bytes.size(), size) << path;
    return bytes;
}

// Reads ask for at most this many bytes while it lives.
class ReadCap {
public:
    // Scoped: the cap lasts for this object's lifetime, and passing 0 on destruction ends it even
    // when an assertion leaves the test early.
    explicit ReadCap(std::size_t bytes) { DocumentReader::CapReadsForTesting(bytes); }
    ~ReadCap() { DocumentReader::CapReadsForTesting(0); }
};

// Another holder of a file: its own open file description with a lock of the given type.
class OtherHolder {
public:
    // Opens its own file description and takes a non-blocking open-file-description lock. Zero
    // start and length cover the whole file. Such locks belong to the description, not the
    // process, so this one conflicts with descriptions opened elsewhere in the same test process.
    OtherHolder(const std::string& path, short type) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC))
    {
        struct flock lock {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        EXPECT_EQ(fcntl(fd_, F_OFD_SETLK, &lock), 0) << std::strerror(errno);
    }
    ~OtherHolder() { close(fd_); }

private:
    int fd_;
};

// The user and group ids the children drop to in InChild, also given to files in the ownership
// tests.
constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

// Runs `action` in a child process, as nobody when asked; whether it returned true. Root may do
// what the kernel refuses to others, so such cases need a child that dropped to nobody.
bool InChild(bool asNobody, const std::function<bool()>& action)
{
    // A failed EXPECT inside the child is never seen by the parent; only the exit status counts.
    // fork failure, a signal or a nonzero exit all read as false.
    const pid_t child = fork();
    if (child == 0) {
        // Groups go first, then the gid, then the uid. After setuid to an unprivileged id, the
        // child could no longer change its groups.
        bool ok = !asNobody || (setgroups(0, nullptr) == 0 && setgid(NoGroup) == 0 && setuid(Nobody) == 0);
        try {
            ok = ok && action();
        } catch (...) {
            ok = false;
        }
        // _exit skips the child's copy of the gtest teardown and atexit handlers, so only the
        // parent reports results.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Turns Save into a bool for InChild; a thrown refusal becomes false through InChild's catch.
bool Saves(const std::string& path, const std::string& text)
{
    Save(path, text);
    return true;
}

// Gives each test its own folder and its own HOME, and resets the writer's seams afterwards.
class DocumentFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = MakeFolder("kestrane-files-XXXXXX");
        // Backups of files in folders that take no new file go to the home folder: one of the test's own,
        // which anyone may write.
        home_ = MakeFolder("kestrane-home-XXXXXX");
        ASSERT_EQ(chmod(home_.c_str(), 0777), 0);
        // An optional tells an unset HOME apart from an empty one, so TearDown can restore it
        // exactly or unset it again.
        if (const char* home = getenv("HOME"))
            savedHome_ = home;
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override
    {
        // Runs even when an ASSERT ended the test early, so no write cap or step hook leaks into
        // the next test.
        WriterSeams() = {};
        if (savedHome_)
            setenv("HOME", savedHome_->c_str(), 1);
        else
            unsetenv("HOME");
        for (const std::string& folder : {dir_, home_}) {
            std::error_code ignored;
            // Tests chmod these folders to 0555 and similar modes. Owner rights are restored
            // first, or remove_all could not delete their contents. Errors are ignored so cleanup
            // goes on.
            fs::permissions(folder, fs::perms::owner_all, ignored);
            fs::remove_all(folder, ignored);
        }
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    static std::string MakeFolder(const char* name)
    {
        std::string pattern = (fs::temp_directory_path() / name).string();
        // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions that
        // return void.
        EXPECT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        return pattern;
    }

    std::string dir_, home_;
    std::optional<std::string> savedHome_;
};

// Each row is saved as a new file and loaded back. It is then saved over a file one byte longer,
// which checks that a save over an existing file shrinks it exactly. The listing proves no
// temporary or backup is left. The first row is all 256 byte values twice, 512 bytes.
TEST_F(DocumentFiles, RoundTripKeepsEveryByte)
{
    std::string allBytes;
    for (int b = 0; b < 256; ++b)
        allBytes += static_cast<char>(b);
    const struct {
        const char* what;
        std::string text;
    } rows[] = {
        {"every byte value", allBytes + allBytes},
        {"breaks as they are", "a\r\nb\rc\nd\n\r"},
        {"no final break", "last line"},
        {"empty", ""},
    };
    for (const auto& r : rows) {
        const std::string path = Path("doc");
        Save(path, r.text);
        EXPECT_EQ(ReadFile(path), r.text) << "new file: " << r.what;
        EXPECT_EQ(Load(path), r.text) << r.what;
        Save(path, r.text + "x");
        Save(path, r.text);
        EXPECT_EQ(ReadFile(path), r.text) << "over an existing file: " << r.what;
        EXPECT_EQ(List(dir_), Names{"doc"}) << r.what;
    }
}

TEST_F(DocumentFiles, ReaderRefusesWhatIsNotARegularFile)
{
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = Path("socket");
    // sun_path must leave room for the terminating zero that strcpy writes.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // A missing name, a folder, a FIFO, a bound socket, a character device and a path through a
    // missing folder each give EFOpenError with the path in the message.
    for (const std::string& path : {Path("missing"), Path("folder"), Path("fifo"), socketPath,
                                    std::string("/dev/zero"), Path("missing-folder/doc")})
        EXPECT_EQ(MessageOf<EFOpenError>([&] { DocumentReader reader(path); }), ProgramText(Msg::FOpenError, path))
            << path;
    close(sock);
}

// Open looks at what a name is before opening it: opening a FIFO for reading lets a writer waiting
// to open it go on, as if a reader had come.
TEST_F(DocumentFiles, ReaderDoesNotOpenAFifoToFindItIsOne)
{
    const std::string fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        // The child blocks in open until some process opens the FIFO for reading.
        const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
        _exit(fd >= 0 ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    EXPECT_EQ(MessageOf<EFOpenError>([&] { DocumentReader reader(fifo); }), ProgramText(Msg::FOpenError, fifo));
    // Had Open opened the FIFO, the writer would be on its way out; give it time to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    // Zero from waitpid with WNOHANG means the writer is still blocked, so the reader never opened
    // the FIFO.
    EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the waiting writer was let through";
    kill(writer, SIGKILL);
    waitpid(writer, &status, 0);
}

// A sandbox that predates openat2 may refuse it with EPERM rather than ENOSYS: Open and Save then
// open the plain way (no link at the end followed) instead of failing.
TEST_F(DocumentFiles, OpenAndSaveWorkWhereASandboxRefusesOpenat2)
{
    const std::string path = Path("doc");
    WriteFile(path, "old");
    const pid_t child = fork();
    if (child == 0) {
        // One rule: openat2 answers EPERM, every other call goes through.
        sock_filter rules[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        // The filter loads the system call number, returns EPERM for openat2 and allows everything
        // else.
        sock_fprog program{static_cast<unsigned short>(std::size(rules)), rules};
        // PR_SET_NO_NEW_PRIVS must be set before an unprivileged process may install a seccomp
        // filter.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(2);
        // Probes the filter first, so a refusal here is not mistaken for a failure of the code
        // under test.
        if (syscall(SYS_openat2, AT_FDCWD, "/", nullptr, 0) != -1 || errno != EPERM)
            _exit(3);
        bool ok = false;
        try {
            Save(path, "new");
            ok = Load(path) == "new";
        } catch (...) {
        }
        _exit(ok ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "no seccomp filter here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 3 ? "the filter did not refuse openat2" : "");
    EXPECT_EQ(ReadFile(path), "new");
}

// The first block shrinks the file after opening: the reader stops at the 10 bytes still there.
// The second grows it: the reader stops at the 10 bytes seen at opening.
TEST_F(DocumentFiles, ReaderReadsTheSizeSeenAtOpeningAndNoMore)
{
    const std::string path = Path("doc");
    WriteFile(path, std::string(1000, 'a'));
    {
        DocumentReader reader(path);
        ASSERT_EQ(reader.Size(), 1000u);
        ASSERT_EQ(truncate(path.c_str(), 10), 0);
        EXPECT_EQ(ReadAll(reader), std::string(10, 'a')) << "a short read loads only the bytes read";
    }
    {
        DocumentReader reader(path);
        ASSERT_EQ(reader.Size(), 10u);
        std::ofstream(path, std::ios::binary | std::ios::app) << "more";
        EXPECT_EQ(ReadAll(reader), std::string(10, 'a')) << "bytes added after opening are not read";
    }
}

// Reads that return less than asked, as one read of more than about 2 GiB always does on Linux, are
// followed by more reads until the size seen at opening is in, whatever the pieces asked for.
TEST_F(DocumentFiles, ReaderGoesOnAfterShortReads)
{
    std::string text;
    // Counting numbers with spaces make every offset's bytes different, so a piece read twice or
    // skipped shows up in the comparison.
    for (int i = 0; text.size() < 10'000; ++i)
        text += std::to_string(i) + ' ';
    const std::string path = Path("doc");
    WriteFile(path, text);
    for (const std::size_t cap : {1, 7, 4096})
        for (const std::size_t piece : {1, 1000, 20'000}) {
            const ReadCap capped(cap);
            DocumentReader reader(path);
            EXPECT_EQ(ReadAll(reader, piece), text) << "reads of " << cap << ", pieces of " << piece;
        }
}

// Files of the system's own information report a size of 0 and yet hold text: they are read to
// their end.
TEST_F(DocumentFiles, ReaderReadsAFileOfSizeZeroToItsEnd)
{
    const std::string path = "/proc/version";
    const std::string expected = ReadFile(path);
    if (expected.empty())
        GTEST_SKIP() << path << " is not there to read";
    // The 16-byte cap forces many reads, so reading a zero-size file must continue past the first
    // one.
    const ReadCap capped(16);
    DocumentReader reader(path);
    EXPECT_EQ(reader.Size(), 0u);
    EXPECT_EQ(ReadAll(reader), expected);
}

// With no lock, both reading and writing work. Another reader's lock still allows reading but
// refuses saving. Another writer's lock refuses both. In every case the file and the folder stay
// untouched.
TEST_F(DocumentFiles, LocksOfOtherHolders)
{
    const std::string path = Path("doc");
    const std::string old = "old text";
    WriteFile(path, old);
    const struct {
        const char* what;
        std::optional<short> lock;
        bool readable, writable;
    } rows[] = {
        {"nobody holds it", std::nullopt, true, true},
        {"another reader", F_RDLCK, true, false},
        {"another writer", F_WRLCK, false, false},
    };
    for (const auto& r : rows) {
        // The holder lives only for one row, so its lock is released before the next row.
        std::optional<OtherHolder> holder;
        if (r.lock)
            holder.emplace(path, *r.lock);
        const auto openError = MessageOf<EFOpenError>([&] { DocumentReader reader(path); });
        EXPECT_EQ(openError, r.readable ? std::nullopt : std::optional(ProgramText(Msg::FOpenError, path))) << r.what;
        const auto createError = MessageOf<EFCreateError>([&] { DocumentWriter writer(path); });
        EXPECT_EQ(createError, r.writable ? std::nullopt : std::optional(ProgramText(Msg::FCreateError, path)))
            << r.what;
        EXPECT_EQ(ReadFile(path), old) << r.what;
        EXPECT_EQ(List(dir_), Names{"doc"}) << r.what;
    }
}

// While a reader is open, a writer is refused. While a writer is open, readers and a second writer
// are refused. Once Commit returns, loading works again even though the writer object still
// exists.
TEST_F(DocumentFiles, OpenAndSaveExcludeEachOther)
{
    const std::string path = Path("doc");
    WriteFile(path, "old");
    {
        DocumentReader reader(path);
        EXPECT_TRUE(Throws<EFCreateError>([&] { DocumentWriter writer(path); })) << "Save while Open reads";
    }
    {
        DocumentWriter writer(path);
        EXPECT_TRUE(Throws<EFOpenError>([&] { DocumentReader reader(path); })) << "Open while Save writes";
        EXPECT_TRUE(Throws<EFCreateError>([&] { DocumentWriter second(path); })) << "a second Save";
        writer.Write("new");
        writer.Commit();
        EXPECT_EQ(Load(path), "new") << "the lock ends with Commit";
    }
}

// Covers a read-only file, a folder, a FIFO, a device, a missing folder, a path through a file, a
// folder with a trailing slash, a link loop and a link into a missing folder. Each must be refused
// before anything is written. The unchanged listing shows no temporary or backup was made.
TEST_F(DocumentFiles, WriterRefusesBeforeWritingAnything)
{
    WriteFile(Path("readonly"), "old");
    ASSERT_EQ(chmod(Path("readonly").c_str(), 0444), 0);
    ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("loop-b", Path("loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", Path("loop-b").c_str()), 0);
    ASSERT_EQ(symlink("missing-folder/doc", Path("link-into-missing-folder").c_str()), 0);
    const Names before = List(dir_);
    for (const std::string& path :
         {Path("readonly"), Path("folder"), Path("fifo"), std::string("/dev/null"), Path("missing-folder/doc"),
          Path("readonly/doc"), Path("folder/"), Path("loop-a"), Path("link-into-missing-folder")})
        EXPECT_EQ(MessageOf<EFCreateError>([&] { Save(path, "new"); }), ProgramText(Msg::FCreateError, path)) << path;
    EXPECT_EQ(ReadFile(Path("readonly")), "old");
    EXPECT_EQ(List(dir_), before);
    EXPECT_TRUE(List(Path("folder")).empty());
}

// Root is refused only when no class has a write bit. For example, 0466 and 0002 are saved even
// though the owner bits lack write, while 0444 and 0400 are refused. Each row removes the file
// before the next one.
TEST_F(DocumentFiles, RootIsRefusedOnlyAFileWithNoWriteBitAtAll)
{
    if (!IsRoot())
        KESTRANE_CANNOT_RUN_HERE() << "giving a file to another owner needs root";
    const struct {
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool refused;
    } rows[] = {
        {0, 0, 0444, true},          {0, 0, 0644, false},         {0, 0, 0466, false},
        {12345, 12345, 0644, false}, {12345, 12345, 0444, true},  {12345, 0, 0620, false},
        {12345, 0, 0400, true},      {12345, 0, 0002, false},
    };
    for (const auto& r : rows) {
        const std::string path = Path("doc");
        WriteFile(path, "old");
        ASSERT_EQ(chown(path.c_str(), r.uid, r.gid), 0);
        ASSERT_EQ(chmod(path.c_str(), r.mode), 0);
        const bool refused = Throws<EFCreateError>([&] { Save(path, "new"); });
        EXPECT_EQ(refused, r.refused) << "owner " << r.uid << ":" << r.gid << " mode " << std::oct << r.mode;
        EXPECT_EQ(ReadFile(path), r.refused ? "old" : "new");
        EXPECT_EQ(List(dir_), Names{"doc"});
        unlink(path.c_str());
    }
}

// Saving through a link writes the file it finally reaches and leaves each link's text as it was.
// For example, "link" → "link2" → "sub/doc" writes sub/doc. Only the dangling row adds a name: the
// file its link points to.
TEST_F(DocumentFiles, WriterWritesThroughSymbolicLinks)
{
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0700), 0);
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // name, link text
        std::string saved, target;
    } rows[] = {
        {"relative", {{"link", "doc"}}, "link", "doc"},
        {"absolute", {{"link", Path("doc")}}, "link", "doc"},
        {"a chain", {{"link", "link2"}, {"link2", "sub/doc"}}, "link", "sub/doc"},
        {"into another folder", {{"sub/link", "../doc"}}, "sub/link", "doc"},
        {"dangling", {{"link", "sub/new"}}, "link", "sub/new"},
    };
    for (const auto& r : rows) {
        WriteFile(Path("doc"), "old");
        WriteFile(Path("sub/doc"), "old");
        for (const auto& [name, text] : r.links)
            ASSERT_EQ(symlink(text.c_str(), Path(name).c_str()), 0) << r.what;
        const Names top = List(dir_), sub = List(Path("sub"));

        Save(Path(r.saved), "new");
        EXPECT_EQ(ReadFile(Path(r.target)), "new") << r.what;
        for (const auto& [name, text] : r.links)
            EXPECT_EQ(fs::read_symlink(Path(name)).string(), text) << r.what << ": " << name << " stays a link";
        Names expectedSub = sub;
        if (r.target == "sub/new")
            expectedSub = {"doc", "new"};
        EXPECT_EQ(List(dir_), top) << r.what;
        EXPECT_EQ(List(Path("sub")), expectedSub) << r.what;

        for (const auto& link : r.links)
            unlink(Path(link.first).c_str());
        unlink(Path("sub/new").c_str());
    }
}

// Covers new text longer than, shorter than and as long as nothing compared with 100 old bytes. An
// unchanged inode and a link count of 2 show the file is rewritten in place, not replaced by a new
// file.
TEST_F(DocumentFiles, WriterKeepsHardLinks)
{
    for (const std::string& text : {std::string(10000, 'n'), std::string("new"), std::string()}) {
        const std::string a = Path("a"), b = Path("b");
        WriteFile(a, std::string(100, 'o'));
        ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
        struct stat before, after;
        ASSERT_EQ(stat(a.c_str(), &before), 0);
        Save(a, text);
        ASSERT_EQ(stat(a.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << text.size() << " bytes";
        EXPECT_EQ(after.st_nlink, 2u) << text.size() << " bytes";
        EXPECT_EQ(ReadFile(a), text) << text.size() << " bytes";
        EXPECT_EQ(ReadFile(b), text) << text.size() << " bytes";
        EXPECT_EQ(List(dir_), (Names{"a", "b"}));
        unlink(a.c_str());
        unlink(b.c_str());
    }
}

TEST_F(DocumentFiles, WriterKeepsPermissionsAndOwner)
{
    const std::string path = Path("doc");
    // 04755 checks that the set-user-ID bit survives as well as the permission bits.
    for (mode_t mode : {0600, 0640, 0755, 04755}) {
        WriteFile(path, "old");
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        Save(path, "new");
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(ReadFile(path), "new");
        unlink(path.c_str());
    }

    // The owner is another user, but the group is root's own and may write, so root passes the
    // check. Save must not give the file to root.
    if (IsRoot()) {
        // Group-writable, so the group class lets root write it.
        WriteFile(path, "old");
        ASSERT_EQ(chown(path.c_str(), 12345, getegid()), 0);
        ASSERT_EQ(chmod(path.c_str(), 0664), 0);
        Save(path, "new");
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 12345u) << "the owner is kept";
        EXPECT_EQ(st.st_gid, getegid());
        EXPECT_EQ(st.st_mode & 07777, 0664u);
        unlink(path.c_str());
    }

    // Restored straight after the save so later files are not affected. The new file gets 0666 &
    // ~027 = 0640.
    const mode_t previous = umask(027);
    Save(path, "new");
    umask(previous);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "a new file gets 0666 less the umask";
}

// Two writers are dropped without Commit: one over an existing file, one under a new name. Neither
// changes the file or leaves a name behind.
TEST_F(DocumentFiles, WriterWithoutCommitLeavesEverythingAsItWas)
{
    WriteFile(Path("doc"), "old");
    {
        DocumentWriter writer(Path("doc"));
        writer.Write("new");
    }
    {
        DocumentWriter writer(Path("new"));
        writer.Write("new");
    }
    EXPECT_EQ(ReadFile(Path("doc")), "old");
    EXPECT_EQ(List(dir_), Names{"doc"});
}

// Root may create files anywhere, so these Saves run in a child that is nobody.
TEST_F(DocumentFiles, WriterRewritesInPlaceWhereTheFolderTakesNoNewFile)
{
    const std::string path = Path("doc");
    for (const bool homeWritable : {true, false}) {
        WriteFile(path, "old");
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
        ASSERT_EQ(chmod(home_.c_str(), homeWritable ? 0777 : 0555), 0);
        const bool saved = InChild(IsRoot(), [&] { return Saves(path, "new"); });
        EXPECT_EQ(saved, homeWritable) << "only with somewhere for the backup";
        EXPECT_EQ(ReadFile(path), homeWritable ? "new" : "old");
        EXPECT_EQ(List(dir_), Names{"doc"});
        EXPECT_EQ(List(home_), Names{}) << "the backup is gone once the text is on disk";
        ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    }
}

// Going past the file-size limit fails the write instead of ending the program, in both ways of
// writing: a limit of 0 has the kernel signal at the first byte, 4096 cuts the write short.
TEST_F(DocumentFiles, FileSizeLimitIsAWriteError)
{
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction before;
    ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &before), 0);
    // Limit 0 makes the kernel raise SIGXFSZ on the first byte, while 4096 cuts the write short.
    // Each is tried with a plain file and with a hard-linked file.
    for (const rlim_t limit : {rlim_t{0}, rlim_t{4096}}) {
        for (const bool hardLinked : {false, true}) {
            const std::string path = Path("doc");
            WriteFile(path, "old");
            if (hardLinked) {
                ASSERT_EQ(link(path.c_str(), Path("other name").c_str()), 0);
            }
            struct rlimit lowered = saved;
            lowered.rlim_cur = limit;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
            const auto error = MessageOf<EWriteError>([&] { Save(path, std::string(8192, 'n')); });
            // Restored right after Save, or the next row's WriteFile of "old" would itself hit a
            // limit of 0.
            setrlimit(RLIMIT_FSIZE, &saved);
            const std::string what = "limit " + std::to_string(limit) + (hardLinked ? ", hard-linked" : "");
            EXPECT_EQ(error, ProgramText(Msg::WriteError)) << what;
            EXPECT_EQ(ReadFile(path), "old") << what;
            EXPECT_EQ(List(dir_), hardLinked ? (Names{"doc", "other name"}) : Names{"doc"}) << what;
            struct sigaction after;
            ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &after), 0);
            // Save must leave SIGXFSZ handled as it was before, whatever it does with the signal
            // while writing.
            EXPECT_EQ(after.sa_handler, before.sa_handler) << what << ": the signal's handling is restored";
            unlink(Path("other name").c_str());
        }
    }
}

// A file bind-mounted over a name, as containers mount configuration files: no rename can replace a
// mount point, so Save rewrites it in place, keeping a backup until the new bytes are on disk, and the
// mount stays as it was.
TEST_F(DocumentFiles, ABindMountedFileIsSavedInPlace)
{
    const std::string folder = Path("etc"), path = folder + "/app.conf", source = Path("app.conf.source");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    WriteFile(path, "under the mount");
    WriteFile(source, std::string(3000, 'o'));
    if (mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
        KESTRANE_CANNOT_RUN_HERE() << "a bind mount needs root: " << std::strerror(errno);
    // Detaches the mount when the test ends, even after a failed ASSERT.
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{path};
    ASSERT_EQ(ReadFile(path), std::string(3000, 'o'));

    for (const char* text : {"new text", ""}) {
        bool backupSeen = false;
        WriterSeams().atStep = [&](SaveStep step) {
            if (step == SaveStep::Written)
                backupSeen = List(folder).size() == 2;
        };
        // MessageOf<Exception> is nullopt only when Save threw no exception of that base type.
        EXPECT_EQ(MessageOf<Exception>([&] { Save(path, text); }), std::nullopt) << '"' << text << '"';
        WriterSeams() = {};
        EXPECT_TRUE(backupSeen) << "a backup beside it until the new bytes are on disk";
        EXPECT_EQ(ReadFile(path), text);
        EXPECT_EQ(ReadFile(source), text) << "written through the mount";
        EXPECT_EQ(List(folder), Names{"app.conf"}) << "the backup is gone once the file is on disk";
    }
}

// A 64 KiB filesystem of its own, mounted inside the test's folder while the test runs.
class SmallFilesystem : public DocumentFiles {
protected:
    void SetUp() override
    {
        DocumentFiles::SetUp();
        mount_ = Path("mnt");
        ASSERT_EQ(mkdir(mount_.c_str(), 0700), 0);
        if (mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=64k") != 0)
            KESTRANE_CANNOT_RUN_HERE() << "mounting a small tmpfs needs root: " << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override
    {
        // mounted_ ensures only a mount this fixture made is detached. The base TearDown runs
        // afterwards, so remove_all never works inside a live mount.
        if (mounted_)
            umount2(mount_.c_str(), MNT_DETACH);
        DocumentFiles::TearDown();
    }
    std::string In(const std::string& name) const { return mount_ + "/" + name; }

    // Fills the filesystem to the last byte.
    void Fill()
    {
        const int fd = open(In("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        close(fd);
    }

    std::string mount_;
    bool mounted_ = false;
};

// Saves 20000 bytes onto a full disk. The old file and its hard link keep their 3000 bytes, a new
// name is not created, and the listing is exactly what existed before.
TEST_F(SmallFilesystem, FullDiskIsAWriteErrorAndKeepsTheOldFile)
{
    const struct {
        const char* what;
        bool exists, hardLinked;
    } rows[] = {
        {"over a file", true, false},
        {"over a hard-linked file: the backup fails first", true, true},
        {"a new file", false, false},
    };
    for (const auto& r : rows) {
        const std::string old(3000, 'o');
        Names names;
        if (r.exists) {
            WriteFile(In("doc"), old);
            names.push_back("doc");
        }
        if (r.hardLinked) {
            ASSERT_EQ(link(In("doc").c_str(), In("doc2").c_str()), 0);
            names.push_back("doc2");
        }
        Fill();
        names.push_back("filler");

        const auto error = MessageOf<EWriteError>([&] { Save(In("doc"), std::string(20000, 'n')); });
        EXPECT_EQ(error, ProgramText(Msg::WriteError)) << r.what;
        if (r.exists) {
            EXPECT_EQ(ReadFile(In("doc")), old) << r.what;
        }
        if (r.hardLinked) {
            EXPECT_EQ(ReadFile(In("doc2")), old) << r.what;
        }
        EXPECT_EQ(List(mount_), names) << r.what;
        for (const auto& name : names)
            unlink(In(name).c_str());
    }
}

TEST_F(SmallFilesystem, ReadOnlyFilesystemIsRefused)
{
    WriteFile(In("doc"), "old");
    // Remounts the tmpfs read-only, so both rewriting doc and creating "new" must be refused up
    // front.
    ASSERT_EQ(mount(nullptr, mount_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    for (const std::string& path : {In("doc"), In("new")})
        EXPECT_EQ(MessageOf<EFCreateError>([&] { Save(path, "new"); }), ProgramText(Msg::FCreateError, path)) << path;
    EXPECT_EQ(ReadFile(In("doc")), "old");
    EXPECT_EQ(List(mount_), Names{"doc"});
}


// Owner, group, mode and extended attributes (access control lists among them) of a file.
struct Identity {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// Mode keeps the low 12 bits, the permissions and the set-ID and sticky bits. Attribute names are
// read twice: once for the size, then into the buffer. A failed call gives size 0 through the max.
Identity IdentityOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    Identity identity{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), {}};
    std::string names(listxattr(path.c_str(), nullptr, 0) > 0 ? listxattr(path.c_str(), nullptr, 0) : 0, '\0');
    names.resize(static_cast<std::size_t>(std::max<ssize_t>(0, listxattr(path.c_str(), names.data(), names.size()))));
    // The names are zero-separated, and each step moves past the next zero. For example, with
    // "a\0bb\0" the loop takes positions 0 and 2, then stops at 5, the size.
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const char* name = names.c_str() + at;
        std::string value(static_cast<std::size_t>(std::max<ssize_t>(0, getxattr(path.c_str(), name, nullptr, 0))), '\0');
        value.resize(static_cast<std::size_t>(std::max<ssize_t>(0, getxattr(path.c_str(), name, value.data(), value.size()))));
        identity.attributes.emplace_back(name, value);
    }
    // Sorted so that a different listing order does not count as a changed identity.
    std::sort(identity.attributes.begin(), identity.attributes.end());
    return identity;
}

void ExpectSameIdentity(const Identity& before, const Identity& after, const std::string& what)
{
    EXPECT_EQ(after.uid, before.uid) << what << ": owner";
    EXPECT_EQ(after.gid, before.gid) << what << ": group";
    EXPECT_EQ(after.mode, before.mode) << what << ": mode " << std::oct << after.mode << " for " << before.mode;
    EXPECT_EQ(after.attributes, before.attributes) << what << ": extended attributes";
}

// An access control list as the kernel stores it: the mode's entries, a mask, and one named user.
std::string AccessControlList(mode_t mode, uid_t namedUser, std::uint16_t namedPermissions = 4)
{
    std::string acl;
    const auto add = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        char entry[8];
        std::memcpy(entry, &tag, 2);
        std::memcpy(entry + 2, &perm, 2);
        std::memcpy(entry + 4, &id, 4);
        acl.append(entry, sizeof entry);
    };
    const std::uint32_t version = 2, none = static_cast<std::uint32_t>(-1);
    acl.append(reinterpret_cast<const char*>(&version), 4);
    add(0x01, (mode >> 6) & 7, none);  // owner
    add(0x02, namedPermissions, namedUser);  // by default the named user may read
    add(0x04, (mode >> 3) & 7, none);  // group
    add(0x10, ((mode >> 3) & 7) | 4, none);  // mask
    add(0x20, mode & 7, none);         // others
    return acl;
}

// Each row gives the file an owner, group, mode, a user.* attribute and an access list, optionally
// with a hard link. Root or Nobody then saves it. Afterwards the bytes are new, the owner, group,
// mode and attributes are unchanged, and neither the folder nor HOME gains a name.
TEST_F(DocumentFiles, SaveKeepsTheFilesIdentity)
{
    if (!IsRoot())
        KESTRANE_CANNOT_RUN_HERE() << "giving files to other owners and saving as another user needs root";
    // The probe runs on the test folder itself, and the test is skipped when that filesystem
    // rejects user.* attributes.
    if (setxattr(dir_.c_str(), "user.kestrane-probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "the test folder's filesystem takes no user.* attributes: " << std::strerror(errno);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const struct {
        const char* what;
        bool asNobody;
        uid_t uid;
        gid_t gid;
        mode_t mode, folderMode;
        bool hardLinked;
    } rows[] = {
        {"root, its own file", false, 0, 0, 0640, 0755, false},
        {"root, another user's file", false, 12345, 12345, 0664, 0755, false},
        {"root, a set-user-ID file", false, 12345, 12345, 04755, 0755, false},
        {"root, a hard-linked file", false, 12345, 12345, 0640, 0755, true},
        {"root, another user's file in a sticky folder its group may write", false, 12345, 12345, 0644, 01775, false},
        {"the owner, not root", true, Nobody, NoGroup, 0640, 0777, false},
        {"the owner, a set-user-ID file", true, Nobody, NoGroup, 04755, 0777, false},
        {"the owner, a group it is not in", true, Nobody, 0, 0660, 0777, false},
        {"not the owner, a group it is in", true, 0, NoGroup, 0664, 0777, false},
        {"not the owner, in a sticky folder", true, 0, 0, 0666, 01777, false},
    };
    for (const auto& r : rows) {
        const std::string folder = Path("folder"), path = folder + "/doc", other = folder + "/other";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chmod(folder.c_str(), r.folderMode), 0);
        WriteFile(path, std::string(5000, 'o'));
        ASSERT_EQ(chown(path.c_str(), r.uid, r.gid), 0);
        ASSERT_EQ(chmod(path.c_str(), r.mode), 0);
        ASSERT_EQ(setxattr(path.c_str(), "user.kestrane", "kept", 4, 0), 0);
        const std::string acl = AccessControlList(r.mode, 12345);
        ASSERT_EQ(setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0) << std::strerror(errno);
        if (r.mode & 06000) {
            ASSERT_EQ(chmod(path.c_str(), r.mode), 0) << "the set-ID bits again, after the list";
        }
        if (r.hardLinked) {
            ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
        }
        const Identity before = IdentityOf(path);

        EXPECT_TRUE(InChild(r.asNobody, [&] { return Saves(path, "new text"); })) << r.what;
        EXPECT_EQ(ReadFile(path), "new text") << r.what;
        ExpectSameIdentity(before, IdentityOf(path), r.what);
        EXPECT_EQ(List(folder), r.hardLinked ? (Names{"doc", "other"}) : Names{"doc"}) << r.what;
        if (r.hardLinked) {
            EXPECT_EQ(ReadFile(other), "new text") << r.what;
        }
        EXPECT_EQ(List(home_), Names{}) << r.what;
        // Removing the folder lets the next row start with a fresh folder mode and ownership.
        fs::remove_all(folder);
    }
}

// Another holder of a file that takes no lock, for as long as it lives.
class PlainHolder {
public:
    enum Kind { Reader, Writer, Mapping, OtherProcess };

    PlainHolder(const std::string& path, Kind kind)
    {
        if (kind == OtherProcess) {
            // The child opens the file, says so, and holds it until the pipe closes.
            EXPECT_EQ(pipe(pipe_), 0);
            child_ = fork();
            if (child_ == 0) {
                close(pipe_[0]);
                const int fd = open(path.c_str(), O_RDONLY);
                char c = 1;
                std::ignore = write(pipe_[1], &c, 1);
                pause();
                _exit(fd >= 0 ? 0 : 1);
            }
            close(pipe_[1]);
            char c = 0;
            EXPECT_EQ(read(pipe_[0], &c, 1), 1);
            return;
        }
        fd_ = open(path.c_str(), (kind == Writer ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
        EXPECT_GE(fd_, 0) << std::strerror(errno);
        if (kind == Mapping) {
            map_ = mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd_, 0);
            EXPECT_NE(map_, MAP_FAILED);
            // The descriptor is closed at once, so only the shared mapping still keeps the file
            // open.
            close(fd_);
            fd_ = -1;
        }
    }
    ~PlainHolder()
    {
        if (fd_ >= 0)
            close(fd_);
        if (map_ != MAP_FAILED)
            munmap(map_, 1);
        // Kills and reaps the child, so no zombie outlives the holder, and closes the pipe's read
        // end.
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
            close(pipe_[0]);
        }
    }
    // Copying is deleted, since two copies would close the same descriptor, unmap the same mapping
    // and kill the same child.
    PlainHolder(const PlainHolder&) = delete;
    PlainHolder& operator=(const PlainHolder&) = delete;

private:
    int fd_ = -1;
    void* map_ = MAP_FAILED;
    pid_t child_ = -1;
    int pipe_[2] = {-1, -1};
};

TEST_F(DocumentFiles, AnotherProgramHoldingTheFileRefusesSave)
{
    const std::string path = Path("doc");
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const struct {
        const char* what;
        PlainHolder::Kind holder;
        bool asNobody, refused;
    } rows[] = {
        {"a reader", PlainHolder::Reader, false, true},
        {"a writer", PlainHolder::Writer, false, true},
        {"a mapping", PlainHolder::Mapping, false, true},
        {"another process", PlainHolder::OtherProcess, false, true},
        // Nobody may write root's file but may not take a lease on it: it cannot tell.
        {"another process, nobody saving root's file", PlainHolder::OtherProcess, true, false},
    };
    for (const auto& r : rows) {
        // The row that saves as Nobody needs root to switch users, so it is skipped otherwise.
        if (r.asNobody && !IsRoot())
            continue;
        WriteFile(path, "old");
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        {
            const PlainHolder holder(path, r.holder);
            const bool saved = InChild(r.asNobody, [&] {
                const auto error = MessageOf<EFCreateError>([&] { Save(path, "new"); });
                // Only the specific refusal with this path counts as not saved; any other outcome
                // counts as saved.
                return !error || *error != ProgramText(Msg::FCreateError, path);
            });
            EXPECT_EQ(saved, !r.refused) << r.what;
            EXPECT_EQ(ReadFile(path), r.refused ? "old" : "new") << r.what;
            EXPECT_EQ(List(dir_), Names{"doc"}) << r.what;
        }
        // After the holder's scope has closed, the same save must work, so the refusal came from
        // the holder.
        EXPECT_TRUE(InChild(r.asNobody, [&] { return Saves(path, "again"); })) << r.what << ": once it lets go";
    }
}

// Whether a file is open elsewhere is asked with a lease held for an instant; someone opening the file
// in that instant breaks it, and the signal that brings must not end the program.
TEST_F(DocumentFiles, ABrokenLeaseDoesNotEndTheProgram)
{
    const std::string path = Path("doc");
    WriteFile(path, "old");
    const pid_t opener = fork();
    if (opener == 0) {
        // The opener keeps opening and closing the file without pause, to break leases while the
        // child tries 3000 writers.
        for (;;)
            close(open(path.c_str(), O_RDONLY));
    }
    // Refusals are expected and ignored; the child survives only if no signal ended it, so its
    // exit status is 0.
    const bool survived = InChild(false, [&] {
        for (int i = 0; i < 3000; ++i)
            MessageOf<EFCreateError>([&] { DocumentWriter writer(path); });
        return true;
    });
    kill(opener, SIGKILL);
    waitpid(opener, nullptr, 0);
    EXPECT_TRUE(survived);
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(List(dir_), Names{"doc"});
}

// Linux writes at most 0x7FFFF000 bytes in one call; a small cap stands in for that limit here.
TEST_F(DocumentFiles, WriterWritesEveryByteInAsManyCallsAsItTakes)
{
    std::string text;
    // The bytes cycle through every value in steps of 7, 10007 bytes in all.
    for (int i = 0; i < 10007; ++i)
        text += static_cast<char>(i * 7);
    const struct {
        const char* what;
        bool exists, hardLinked, unnamedFiles;
    } rows[] = {
        {"a new file", false, false, true},
        {"replacing a file", true, false, true},
        {"rewriting a hard-linked file in place", true, true, true},
        {"replacing, without unnamed files", true, false, false},
        {"in place, without unnamed files", true, true, false},
    };
    for (const auto& r : rows) {
        const std::string path = Path("doc"), other = Path("other");
        if (r.exists)
            WriteFile(path, std::string(20000, 'o'));
        if (r.hardLinked) {
            ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
        }
        int calls = 0;
        WriterSeams().writeCap = 1000;
        WriterSeams().unnamedFiles = r.unnamedFiles;
        WriterSeams().atStep = [&](SaveStep step) { calls += step == SaveStep::Writing; };
        Save(path, text);
        WriterSeams() = {};
        // With a cap of 1000, 10007 bytes take ten full writes and one of 7, so every way of
        // writing must reach the Writing step 11 times.
        EXPECT_EQ(calls, 11) << r.what;
        EXPECT_EQ(ReadFile(path), text) << r.what;
        if (r.hardLinked) {
            EXPECT_EQ(ReadFile(other), text) << r.what;
        }
        EXPECT_EQ(List(dir_), r.hardLinked ? (Names{"doc", "other"}) : Names{"doc"}) << r.what;
        unlink(path.c_str());
        unlink(other.c_str());
    }
}

// Runs `save` in a child process that dies by SIGKILL the first time it reaches `step`, as a crash
// there would end it; whether it died so.
bool CrashesAt(SaveStep step, const std::function<void()>& save)
{
    const pid_t child = fork();
    if (child == 0) {
        WriterSeams().atStep = [step](SaveStep reached) {
            if (reached == step)
                raise(SIGKILL);
        };
        try {
            save();
        } catch (...) {
        }
        _exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A crash or a failure at each step of a Save: a crash leaves the old file, the new one, or the old
// bytes in the backup, and no temporary file; a failure leaves the old file and nothing else.
TEST_F(DocumentFiles, ACrashOrAFailureAtAnyStep)
{
    const std::size_t cap = 4096;
    const std::string old(10000, 'o'), text(6000, 'n');
    // This is what the file holds when an in-place rewrite stops after one capped write: 4096 new
    // bytes followed by old bytes 4096 to 9999, 10000 bytes in all.
    const std::string half = text.substr(0, cap) + old.substr(cap);
    const std::string mine = "the user's own backup";
    enum Leaves { Missing, Old, New, Half };
    const struct {
        const char* what;
        bool exists, hardLinked, unnamedFiles, ownBackup;
        SaveStep step;
        Leaves crash;
        Names crashNames;
        const char* backup;  // where the old bytes are after the crash
    } rows[] = {
        {"a new file", false, false, true, false, SaveStep::Writing, Missing, {}, nullptr},
        {"a new file", false, false, true, false, SaveStep::TemporaryWritten, Missing, {}, nullptr},
        {"replacing", true, false, true, false, SaveStep::Writing, Old, {"doc"}, nullptr},
        {"replacing", true, false, true, false, SaveStep::TemporaryWritten, Old, {"doc"}, nullptr},
        {"replacing", true, false, true, false, SaveStep::Replaced, New, {"doc"}, nullptr},
        {"in place", true, true, true, false, SaveStep::BackupWritten, Old, {"doc", "other"}, nullptr},
        {"in place", true, true, true, false, SaveStep::BackupNamed, Old, {"doc", "doc~", "other"}, "doc~"},
        {"in place", true, true, true, false, SaveStep::Reserved, Old, {"doc", "doc~", "other"}, "doc~"},
        {"in place", true, true, true, false, SaveStep::Writing, Half, {"doc", "doc~", "other"}, "doc~"},
        {"in place", true, true, true, false, SaveStep::Written, New, {"doc", "doc~", "other"}, "doc~"},
        {"in place, the backup name taken", true, true, true, true, SaveStep::Writing, Half,
         {"doc", "doc.~1~", "doc~", "other"}, "doc.~1~"},
        {"in place, without unnamed files", true, true, false, false, SaveStep::BackupWritten, Old,
         {"doc", "doc~", "other"}, "doc~"},
        {"in place, without unnamed files", true, true, false, false, SaveStep::Writing, Half,
         {"doc", "doc~", "other"}, "doc~"},
    };
    const auto contents = [&](Leaves leaves) -> std::optional<std::string> {
        switch (leaves) {
        case Missing: return std::nullopt;
        case Old: return old;
        case New: return text;
        case Half: return half;
        }
        return std::nullopt;
    };
    const auto doc = [&]() -> std::optional<std::string> {
        // Nullopt when the file does not exist, so a Missing outcome can be compared directly.
        return fs::exists(Path("doc")) ? std::optional(ReadFile(Path("doc"))) : std::nullopt;
    };
    for (const auto& r : rows) {
        for (const bool crash : {true, false}) {
            if (!crash && r.step == SaveStep::Replaced)
                continue;  // nothing is left to fail once the new file stands in place
            const std::string what = std::string(r.what) + ", step " + std::to_string(static_cast<int>(r.step)) +
                                     (crash ? ", a crash" : ", a failure");
            // Each run starts from an empty folder, so names left by the previous crash do not
            // carry over.
            fs::remove_all(dir_);
            fs::create_directory(dir_);
            Names names;
            if (r.exists) {
                WriteFile(Path("doc"), old);
                names.push_back("doc");
            }
            if (r.ownBackup) {
                WriteFile(Path("doc~"), mine);
                names.push_back("doc~");
            }
            if (r.hardLinked) {
                ASSERT_EQ(link(Path("doc").c_str(), Path("other").c_str()), 0);
                names.push_back("other");
            }
            WriterSeams().writeCap = cap;
            WriterSeams().unnamedFiles = r.unnamedFiles;
            const auto save = [&] { Save(Path("doc"), text); };
            if (crash) {
                ASSERT_TRUE(CrashesAt(r.step, save)) << what;
                EXPECT_EQ(doc(), contents(r.crash)) << what;
                EXPECT_EQ(List(dir_), r.crashNames) << what;
                if (r.backup) {
                    EXPECT_EQ(ReadFile(Path(r.backup)), old) << what << ": the backup";
                }
            } else {
                bool reached = false;
                // The hook throws only on its first arrival at the step, so a later cleanup pass
                // through the same step is not interrupted.
                WriterSeams().atStep = [&](SaveStep step) {
                    if (step == r.step && !reached) {
                        reached = true;
                        throw EWriteError(ProgramText(Msg::WriteError));
                    }
                };
                EXPECT_EQ(MessageOf<EWriteError>(save), ProgramText(Msg::WriteError)) << what;
                EXPECT_EQ(doc(), contents(r.exists ? Old : Missing)) << what;
                EXPECT_EQ(List(dir_), names) << what;
            }
            WriterSeams() = {};
            if (r.ownBackup) {
                EXPECT_EQ(ReadFile(Path("doc~")), mine) << what << ": the user's own file of that name";
            }
            // In a hard-linked row both names are the same inode, so they must read alike whatever
            // the outcome.
            if (r.hardLinked && fs::exists(Path("other"))) {
                EXPECT_EQ(ReadFile(Path("other")), ReadFile(Path("doc"))) << what;
            }
        }
    }
}

// In a folder that is sticky and that anyone may write (like /tmp), anyone may plant a link under the
// name a user is about to choose. A link there is followed only when it is the user's own or the folder
// owner's, at every hop and at every folder on the way, whatever the kernel's own setting for that is.
TEST_F(DocumentFiles, LinksPlantedInSharedFoldersAreNotFollowed)
{
    if (!IsRoot())
        KESTRANE_CANNOT_RUN_HERE() << "links and folders of another owner need root";
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const std::string elsewhere = Path("elsewhere"), secret = elsewhere + "/secret", old = "root's own text";
    using Link = std::tuple<std::string, std::string, uid_t>;  // name under the test's folder, link text, owner
    const struct {
        const char* what;
        uid_t folderOwner;
        mode_t folderMode;
        std::vector<Link> links;
        std::string chosen;  // the name chosen in the dialog, under the test's folder
        bool followed;
    } rows[] = {
        {"another user's link", 0, 01777, {{"shared/doc", secret, Nobody}}, "shared/doc", false},
        {"another user's dangling link", 0, 01777, {{"shared/doc", elsewhere + "/new", Nobody}}, "shared/doc", false},
        {"another user's link to a folder on the way", 0, 01777, {{"shared/dir", elsewhere, Nobody}}, "shared/dir/secret",
         false},
        {"a chain whose second hop is another user's link", 0, 01777,
         {{"elsewhere/first", "../shared/hop", 0}, {"shared/hop", secret, Nobody}}, "elsewhere/first", false},
        {"the saver's own link", 0, 01777, {{"shared/doc", secret, 0}}, "shared/doc", true},
        {"a link of the folder's owner", Nobody, 01777, {{"shared/doc", secret, Nobody}}, "shared/doc", true},
        {"a link to a folder, of the folder's owner", Nobody, 01777, {{"shared/dir", elsewhere, Nobody}},
         "shared/dir/secret", true},
        {"a sticky folder only its owner may write", 0, 01755, {{"shared/doc", secret, Nobody}}, "shared/doc", true},
        {"a folder anyone may write, not sticky", 0, 0777, {{"shared/doc", secret, Nobody}}, "shared/doc", true},
    };
    for (const auto& r : rows) {
        const std::string shared = Path("shared"), path = Path(r.chosen);
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chown(shared.c_str(), r.folderOwner, r.folderOwner), 0);
        ASSERT_EQ(chmod(shared.c_str(), r.folderMode), 0);
        ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
        WriteFile(secret, old);
        for (const auto& [name, text, owner] : r.links) {
            ASSERT_EQ(symlink(text.c_str(), Path(name).c_str()), 0) << r.what;
            // lchown changes the owner of the link itself, not of the file it leads to.
            ASSERT_EQ(lchown(Path(name).c_str(), owner, owner), 0) << r.what;
        }
        const Names before = List(elsewhere);

        const auto openError = MessageOf<EFOpenError>([&] { Load(path); });
        EXPECT_EQ(openError, r.followed ? std::nullopt : std::optional(ProgramText(Msg::FOpenError, path))) << r.what;
        const auto createError = MessageOf<EFCreateError>([&] { Save(path, "new"); });
        EXPECT_EQ(createError, r.followed ? std::nullopt : std::optional(ProgramText(Msg::FCreateError, path))) << r.what;
        EXPECT_EQ(ReadFile(secret), r.followed ? "new" : old) << r.what;
        EXPECT_EQ(List(elsewhere), before) << r.what;
        EXPECT_EQ(List(home_), Names{}) << r.what;
        // The dialogs do not lead into a folder through such a link either.
        for (const auto& [name, text, owner] : r.links) {
            // Only links that lead to the folder "elsewhere" are checked against the dialog calls,
            // which must judge them as the load and save did.
            if (text != elsewhere)
                continue;
            EXPECT_EQ(IsDirectory(Path(name)), r.followed) << r.what;
            EXPECT_EQ(ListDirectory(Path(name)).has_value(), r.followed) << r.what << ": listing the folder it leads to";
            const auto listed = ListDirectory(shared);
            ASSERT_TRUE(listed) << r.what;
            const auto entry = std::find_if(listed->begin(), listed->end(), [](const auto& e) { return e.name == "dir"; });
            ASSERT_NE(entry, listed->end()) << r.what;
            EXPECT_EQ(entry->isFolder, r.followed) << r.what;
        }
        fs::remove_all(shared);
        fs::remove_all(elsewhere);
    }
}

// In a folder that is sticky and that anyone may write, anyone may also plant a file (mode 0666) under
// the name a user is about to save to, and read what Save writes into it. Save writes a file there only
// when it is the saver's own or the folder owner's, whatever the kernel's protected_regular says.
TEST_F(DocumentFiles, FilesPlantedInSharedFoldersAreNotWritten)
{
    if (!IsRoot())
        KESTRANE_CANNOT_RUN_HERE() << "files and folders of other owners, and saving as another user, need root";
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    constexpr uid_t Root = 0, Stranger = 12345;
    const struct {
        const char* what;
        bool asNobody;
        uid_t folderOwner;
        mode_t folderMode;
        uid_t fileOwner;
        bool written;
    } rows[] = {
        {"root, a file nobody planted", false, Root, 01777, Nobody, false},
        {"nobody, a file a stranger planted", true, Root, 01777, Stranger, false},
        {"root, its own file", false, Root, 01777, Root, true},
        {"nobody, its own file", true, Root, 01777, Nobody, true},
        {"root, a file of the folder's owner", false, Nobody, 01777, Nobody, true},
        {"nobody, a file of the folder's owner", true, Root, 01777, Root, true},
        {"root, a sticky folder only its group may write", false, Root, 01775, Nobody, true},
        {"root, a folder anyone may write, not sticky", false, Root, 0777, Nobody, true},
    };
    for (const auto& r : rows) {
        const std::string shared = Path("shared"), path = shared + "/report.txt";
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chown(shared.c_str(), r.folderOwner, r.folderOwner), 0);
        ASSERT_EQ(chmod(shared.c_str(), r.folderMode), 0);
        WriteFile(path, "planted");
        ASSERT_EQ(chown(path.c_str(), r.fileOwner, r.fileOwner), 0);
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);

        if (r.asNobody) {
            EXPECT_EQ(InChild(true, [&] { return Saves(path, "the saver's text"); }), r.written) << r.what;
        } else {
            const auto error = MessageOf<EFCreateError>([&] { Save(path, "the saver's text"); });
            EXPECT_EQ(error, r.written ? std::nullopt : std::optional(ProgramText(Msg::FCreateError, path))) << r.what;
        }
        EXPECT_EQ(ReadFile(path), r.written ? "the saver's text" : "planted") << r.what;
        EXPECT_EQ(List(shared), Names{"report.txt"}) << r.what << ": nothing else written";
        EXPECT_EQ(List(home_), Names{}) << r.what;
        fs::remove_all(shared);
    }
}

// A rewrite in place keeps the old bytes in a backup. Whoever the file's access control list shuts out
// may not read them there either: not while Save runs, not after a crash at any step; and a backup left
// behind carries the file's list and mode.
TEST_F(DocumentFiles, ABackupIsReadableByNoOneTheFileShutsOut)
{
    if (!IsRoot())
        KESTRANE_CANNOT_RUN_HERE() << "reading as another user needs root";
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const std::string path = Path("doc"), old(10000, 'o');
    // Forks a child as Nobody that only tries to open the file for reading.
    const auto nobodyReads = [](const std::string& file) {
        return InChild(true, [&] {
            const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0)
                close(fd);
            return fd >= 0;
        });
    };
    const auto backups = [&] {
        Names names;
        for (const std::string& name : List(dir_))
            if (name.ends_with('~'))
                names.push_back(Path(name));
        return names;
    };
    // Mode 0644, but the list denies nobody; a second hard link makes Save rewrite the file in place.
    const auto prepare = [&] {
        // Rebuilds the folder from nothing, so backups left by an earlier crash cannot be mistaken
        // for new ones.
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
        WriteFile(path, old);
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        const std::string acl = AccessControlList(0644, Nobody, 0);
        ASSERT_EQ(setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0) << std::strerror(errno);
        ASSERT_EQ(link(path.c_str(), Path("other").c_str()), 0);
        ASSERT_FALSE(nobodyReads(path)) << "the list shuts nobody out of the file";
    };
    {
        // The probe sets the same list on a plain file and skips the test when the filesystem
        // rejects access lists.
        WriteFile(path, "probe");
        const std::string acl = AccessControlList(0644, Nobody, 0);
        if (setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
            GTEST_SKIP() << "the test folder's filesystem takes no access control lists: " << std::strerror(errno);
    }
    const SaveStep steps[] = {SaveStep::BackupWritten, SaveStep::BackupNamed, SaveStep::Reserved, SaveStep::Writing,
                              SaveStep::Written};
    for (const bool unnamedFiles : {true, false}) {
        const std::string how = unnamedFiles ? "unnamed files" : "without unnamed files";
        prepare();
        int seen = 0;
        WriterSeams().unnamedFiles = unnamedFiles;
        WriterSeams().writeCap = 4096;
        WriterSeams().atStep = [&](SaveStep step) {
            for (const std::string& backup : backups()) {
                ++seen;
                EXPECT_FALSE(nobodyReads(backup)) << how << ", step " << static_cast<int>(step) << ": " << backup;
            }
        };
        Save(path, std::string(6000, 'n'));
        WriterSeams() = {};
        // At least one backup must have been seen at some step, or the checks above proved
        // nothing.
        EXPECT_GT(seen, 0) << how << ": the backup was looked at";

        for (const SaveStep step : steps) {
            const std::string what = how + ", a crash at step " + std::to_string(static_cast<int>(step));
            prepare();
            WriterSeams().unnamedFiles = unnamedFiles;
            WriterSeams().writeCap = 4096;
            ASSERT_TRUE(CrashesAt(step, [&] { Save(path, std::string(6000, 'n')); })) << what;
            WriterSeams() = {};
            for (const std::string& backup : backups()) {
                EXPECT_FALSE(nobodyReads(backup)) << what << ": " << backup;
                EXPECT_EQ(ReadFile(backup), old) << what;
                // The identity of the backup left by the crash is compared with that of the file,
                // whose owner, mode and list did not change.
                ExpectSameIdentity(IdentityOf(path), IdentityOf(backup), what + ": the backup");
            }
        }
    }
}

// The kernel's own files take a write as a command, not as a document: Save refuses them before
// writing anything and makes no backup anywhere.
TEST_F(DocumentFiles, TheKernelsOwnFilesAreRefused)
{
    // One of them mounted over a name in an ordinary folder, as a container might have it.
    const std::string mounted = Path("mounted");
    // The empty file is the mount point for a kernel file. The bind mount is added only where it
    // succeeds, which usually needs root.
    WriteFile(mounted, "");
    std::vector<std::string> paths = {"/proc/self/comm", "/proc/self/oom_score_adj", "/proc/self/kestrane-new"};
    if (mount("/proc/self/oom_score_adj", mounted.c_str(), nullptr, MS_BIND, nullptr) == 0)
        paths.push_back(mounted);
    for (const std::string& path : paths) {
        const std::string before = ReadFile(path);
        EXPECT_EQ(MessageOf<EFCreateError>([&] { Save(path, "new text\n"); }), ProgramText(Msg::FCreateError, path))
            << path;
        EXPECT_EQ(ReadFile(path), before) << path;
        EXPECT_EQ(List(home_), Names{}) << path;
        // The mount point is the folder's only name, so no backup or temporary was left beside it.
        EXPECT_EQ(List(dir_), Names{"mounted"}) << path;
    }
    // Four paths means the mount was made and must be undone. Root that could not mount counts as
    // a failure.
    if (paths.size() == 4)
        umount2(mounted.c_str(), MNT_DETACH);
    else if (IsRoot())
        ADD_FAILURE() << "a bind mount of a kernel file failed: " << std::strerror(errno);
}

// When the backup of a rewrite in place has no free name left, Save refuses up front, and its box
// names the backup it could not make.
TEST_F(DocumentFiles, WhenEveryBackupNameIsTakenTheBoxNamesTheBackup)
{
    // "doc~" and "doc.~1~" to "doc.~999~" are all taken. The hard link forces an in-place rewrite,
    // which needs a backup, so Save must refuse naming "doc.~999~", the last name it tried. No
    // file in the folder or in HOME may change.
    const std::string path = Path("doc");
    WriteFile(path, "old");
    ASSERT_EQ(link(path.c_str(), Path("other").c_str()), 0);
    WriteFile(Path("doc~"), "mine");
    for (int n = 1; n <= 999; ++n)
        WriteFile(Path("doc.~" + std::to_string(n) + "~"), "mine");
    const Names before = List(dir_);
    for (const bool unnamedFiles : {true, false}) {
        WriterSeams().unnamedFiles = unnamedFiles;
        EXPECT_EQ(MessageOf<EFCreateError>([&] { Save(path, "new"); }), ProgramText(Msg::FCreateError, Path("doc.~999~")))
            << (unnamedFiles ? "unnamed files" : "without unnamed files");
        WriterSeams() = {};
        EXPECT_EQ(ReadFile(path), "old");
        EXPECT_EQ(List(dir_), before);
        EXPECT_EQ(List(home_), Names{});
    }
}

}  // namespace
