// Open and Save against the Windows file system: share modes, the read-only attribute, replacing a
// file through a new one beside it, and what a crash or a failure at each step leaves.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "TestLibrary.hpp"
#include "TestMessages.hpp"
#include "layer/DocumentFile.hpp"
#include "layer/Exceptions.hpp"

using namespace kestrane;
using namespace kestrane::os;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What a folder holds, sorted; a temporary file or a backup left behind shows up here.
Names List(const std::string& folder)
{
    Names names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Save's sequence: create, write unless empty, commit.
void Save(const std::string& path, const std::string& text)
{
    DocumentWriter writer(path);
    if (!text.empty())
        writer.Write(text);
    writer.Commit();
}

// Open's reads: pieces until one comes back short, which only the end may do.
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
    explicit ReadCap(std::size_t bytes) { DocumentReader::CapReadsForTesting(bytes); }
    ~ReadCap() { DocumentReader::CapReadsForTesting(0); }
    ReadCap(const ReadCap&) = delete;
    ReadCap& operator=(const ReadCap&) = delete;
};

// Another program's handle on a file, with its access and the sharing it allows.
class OtherHolder {
public:
    OtherHolder(const std::string& path, DWORD access, DWORD share)
        : handle_(CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    }
    ~OtherHolder() { CloseHandle(handle_); }
    OtherHolder(const OtherHolder&) = delete;
    OtherHolder& operator=(const OtherHolder&) = delete;

private:
    HANDLE handle_;
};

// A fresh folder per test. A death test's child process runs the test again from its start; it takes
// its parent's folder, named in the environment it inherits, so both look at the same files.
class DocumentFiles : public testing::Test {
protected:
    static constexpr const char* kFolderVariable = "KESTRANE_TEST_FOLDER";

    void SetUp() override
    {
        char inherited[MAX_PATH];
        const DWORD n = GetEnvironmentVariableA(kFolderVariable, inherited, sizeof inherited);
        if (n > 0 && n < sizeof inherited) {
            dir_ = inherited;
            return;
        }
        dir_ = testlib::MakeTemporaryFolder().string();
        ASSERT_FALSE(dir_.empty());
        SetEnvironmentVariableA(kFolderVariable, dir_.c_str());
    }
    void TearDown() override
    {
        SetEnvironmentVariableA(kFolderVariable, nullptr);
        WriterSeams() = {};
        for (const auto& entry : fs::directory_iterator(dir_))
            SetFileAttributesA(entry.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const { return dir_ + "\\" + name; }

    std::string dir_;
};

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

TEST_F(DocumentFiles, ReaderRefusesWhatIsNotAFileOnDisk)
{
    ASSERT_TRUE(CreateDirectoryA(Path("folder").c_str(), nullptr));
    for (const std::string& path : {Path("missing"), Path("folder"), std::string("NUL"), Path("missing-folder\\doc")})
        EXPECT_EQ(MessageOf<EFOpenError>([&] { DocumentReader reader(path); }), ProgramText(Msg::FOpenError, path))
            << path;
}

// Reads that return less than asked are followed by more reads until the size seen at opening is in,
// whatever the pieces asked for.
TEST_F(DocumentFiles, ReaderGoesOnAfterShortReads)
{
    std::string text;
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

// Open shares the file for reading only; Save shares it with nobody, so any other holder refuses it.
TEST_F(DocumentFiles, ShareModesOfOtherPrograms)
{
    const std::string path = Path("doc");
    const std::string old = "old text";
    WriteFile(path, old);
    constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const struct {
        const char* what;
        std::optional<std::pair<DWORD, DWORD>> holder;  // access, sharing
        bool readable, writable;
    } rows[] = {
        {"nobody holds it", std::nullopt, true, true},
        {"a reader that lets others read", std::pair{GENERIC_READ, FILE_SHARE_READ}, true, false},
        {"a reader that lets others do anything", std::pair{GENERIC_READ, kAll}, true, false},
        {"a reader that shares nothing", std::pair{GENERIC_READ, 0}, false, false},
        {"a writer that lets others do anything", std::pair{GENERIC_WRITE, kAll}, false, false},
    };
    for (const auto& r : rows) {
        std::optional<OtherHolder> holder;
        if (r.holder)
            holder.emplace(path, r.holder->first, r.holder->second);
        const auto openError = MessageOf<EFOpenError>([&] { DocumentReader reader(path); });
        EXPECT_EQ(openError, r.readable ? std::nullopt : std::optional(ProgramText(Msg::FOpenError, path))) << r.what;
        const auto createError = MessageOf<EFCreateError>([&] { Save(path, "new"); });
        EXPECT_EQ(createError, r.writable ? std::nullopt : std::optional(ProgramText(Msg::FCreateError, path)))
            << r.what;
        holder.reset();
        EXPECT_EQ(ReadFile(path), r.writable ? "new" : old) << r.what;
        EXPECT_EQ(List(dir_), Names{"doc"}) << r.what;
        WriteFile(path, old);
    }
}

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
        EXPECT_EQ(Load(path), "new") << "the exclusion ends with Commit";
    }
}

// Running as root under Wine, CreateFileA opens a read-only file for writing: the attribute must
// refuse it all the same.
TEST_F(DocumentFiles, WriterRefusesBeforeWritingAnything)
{
    WriteFile(Path("readonly"), "old");
    ASSERT_TRUE(SetFileAttributesA(Path("readonly").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CreateDirectoryA(Path("folder").c_str(), nullptr));
    const Names before = List(dir_);
    for (const std::string& path : {Path("readonly"), Path("folder"), std::string("NUL"), Path("missing-folder\\doc"),
                                    Path("readonly\\doc"), Path("folder\\"), std::string()})
        EXPECT_EQ(MessageOf<EFCreateError>([&] { Save(path, "new"); }), ProgramText(Msg::FCreateError, path)) << path;
    EXPECT_EQ(ReadFile(Path("readonly")), "old");
    EXPECT_EQ(List(dir_), before);
    EXPECT_TRUE(List(Path("folder")).empty());
}

TEST_F(DocumentFiles, WriterWithoutCommitLeavesEverythingAsItWas)
{
    WriteFile(Path("doc"), "old");
    {
        DocumentWriter writer(Path("doc"));
        writer.Write("new text");
        DocumentWriter fresh(Path("fresh"));
        fresh.Write("new text");
    }
    EXPECT_EQ(ReadFile(Path("doc")), "old");
    EXPECT_EQ(List(dir_), Names{"doc"});
}

// The file that takes the target's place keeps the attributes a user sets (hidden, system, archive).
TEST_F(DocumentFiles, SaveKeepsTheFilesAttributes)
{
    const std::string path = Path("doc");
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    WriteFile(path, "old");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), kept));
    const DWORD set = GetFileAttributesA(path.c_str());
    if ((set & kept) != kept)
        GTEST_SKIP() << "this file system does not keep the hidden attribute (" << set << ")";
    Save(path, "new");
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(GetFileAttributesA(path.c_str()) & kept, kept);
    EXPECT_EQ(List(dir_), Names{"doc"});
}

// A cap stands in for the largest count one call takes.
TEST_F(DocumentFiles, WriterWritesEveryByteInAsManyCallsAsItTakes)
{
    std::string text;
    for (int i = 0; i < 10007; ++i)
        text += static_cast<char>(i * 7);
    for (const bool exists : {false, true}) {
        const std::string path = Path("doc");
        if (exists)
            WriteFile(path, std::string(20000, 'o'));
        int calls = 0;
        WriterSeams().writeCap = 1000;
        WriterSeams().atStep = [&](SaveStep step) { calls += step == SaveStep::Writing; };
        Save(path, text);
        WriterSeams() = {};
        EXPECT_EQ(calls, 11) << "exists: " << exists;
        EXPECT_EQ(ReadFile(path), text) << "exists: " << exists;
        EXPECT_EQ(List(dir_), Names{"doc"}) << "exists: " << exists;
        DeleteFileA(path.c_str());
    }
}

// A crash (the process ends at once, as TerminateProcess ends it) or a failure at each step of a Save:
// either leaves the old file or, once it stands in place, the new one, and no temporary file.
TEST_F(DocumentFiles, ACrashOrAFailureAtAnyStep)
{
    const std::string old(10000, 'o'), text(6000, 'n');
    const struct {
        const char* what;
        bool exists;
        SaveStep step;
        bool crashLeavesNew;
    } rows[] = {
        {"a new file", false, SaveStep::Writing, false},
        {"a new file", false, SaveStep::TemporaryWritten, false},
        {"a new file", false, SaveStep::Replaced, true},
        {"replacing", true, SaveStep::Writing, false},
        {"replacing", true, SaveStep::TemporaryWritten, false},
        {"replacing", true, SaveStep::Replaced, true},
    };
    // What the target holds, in short: missing, "old", "new" or "other".
    const auto doc = [&]() -> std::string {
        if (!fs::exists(Path("doc")))
            return "missing";
        const std::string bytes = ReadFile(Path("doc"));
        return bytes == old ? "old" : bytes == text ? "new" : "other";
    };
    for (const auto& r : rows) {
        for (const bool crash : {true, false}) {
            if (!crash && r.step == SaveStep::Replaced)
                continue;  // nothing is left to fail once the new file stands in place
            const std::string what = std::string(r.what) + ", step " + std::to_string(static_cast<int>(r.step)) +
                                     (crash ? ", a crash" : ", a failure");
            fs::remove_all(dir_);
            fs::create_directory(dir_);
            if (r.exists)
                WriteFile(Path("doc"), old);
            const std::string before = doc();
            WriterSeams().writeCap = 4096;
            const auto save = [&] { Save(Path("doc"), text); };
            if (crash) {
                const SaveStep step = r.step;
                EXPECT_EXIT(
                    {
                        WriterSeams().atStep = [step](SaveStep reached) {
                            if (reached == step)
                                TerminateProcess(GetCurrentProcess(), 3);
                        };
                        save();
                        ExitProcess(0);
                    },
                    testing::ExitedWithCode(3), "")
                    << what;
                EXPECT_EQ(doc(), r.crashLeavesNew ? "new" : before) << what;
            } else {
                bool reached = false;
                WriterSeams().atStep = [&](SaveStep step) {
                    if (step == r.step && !reached) {
                        reached = true;
                        throw EWriteError(ProgramText(Msg::WriteError));
                    }
                };
                EXPECT_EQ(MessageOf<EWriteError>(save), ProgramText(Msg::WriteError)) << what;
                EXPECT_EQ(doc(), before) << what;
            }
            WriterSeams() = {};
            EXPECT_EQ(List(dir_), doc() == "missing" ? Names{} : Names{"doc"}) << what;
        }
    }
}

}  // namespace
