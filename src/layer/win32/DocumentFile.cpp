#include "layer/DocumentFile.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <span>

#include "core/PathParts.hpp"
#include "layer/CodePage.hpp"
#include "layer/Exceptions.hpp"
#include "layer/win32/CodePageNames.hpp"

namespace kestrane::os {

namespace {

// Most bytes one ReadFile or WriteFile call is asked to move: its count is 32 bits.
constexpr std::size_t kLargestCall = std::size_t{1} << 30;

[[noreturn]] void ThrowOpen(const std::string& path) { throw EFOpenError(ProgramText(Msg::FOpenError, path)); }
[[noreturn]] void ThrowCreate(const std::string& path) { throw EFCreateError(ProgramText(Msg::FCreateError, path)); }
[[noreturn]] void ThrowWrite() { throw EWriteError(ProgramText(Msg::WriteError)); }

void CloseIfOpen(HANDLE& handle)
{
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

// The folder part of a path with its separator ("C:\dir\"), or what a bare name is relative to.
std::string FolderOf(const std::string& path) { return std::string(FolderPart(path, CodePageLeadBytes())); }

// The path of the file a handle has open, every symbolic link followed; empty when it cannot be told,
// or when the code page cannot hold it exactly (asked for as UTF-16: the system's conversion would
// put a look-alike in place of a character the code page lacks, and name another file).
std::string FinalPath(HANDLE file)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(n);
    }
    // "\\?\C:\dir\name" as "C:\dir\name", "\\?\UNC\server\share" as "\\server\share".
    if (path.starts_with(L"\\\\?\\UNC\\"))
        path = L"\\\\" + path.substr(8);
    else if (path.starts_with(L"\\\\?\\"))
        path = path.substr(4);
    return win32::ExactCodePageName(path).value_or(std::string());
}

void Reach(SaveStep step)
{
    if (WriterSeams().atStep)
        WriterSeams().atStep(step);
}

// Marks a file to be deleted when its last handle closes, or takes the mark back. False when the
// system cannot.
bool DeleteOnClose(HANDLE file, bool deleteIt)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleteIt ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// A name for a new file in `folder` that no file has now.
std::string UnusedName(const std::string& folder, const char* suffix)
{
    static thread_local std::mt19937 random{std::random_device{}()};
    char name[32];
    std::snprintf(name, sizeof name, "~kst%08X%s", static_cast<unsigned>(random()), suffix);
    return folder + name;
}

// Most bytes one read asks for; 0: no cap.
std::size_t g_readCap = 0;

}  // namespace

struct DocumentReader::State {
    std::string path;
    HANDLE file = INVALID_HANDLE_VALUE;
    std::size_t size = 0;  // 0: read to the end of the file
    std::size_t done = 0;
    bool ended = false;

    ~State() { CloseIfOpen(file); }
};

DocumentReader::DocumentReader(const std::string& path) : state_(std::make_unique<State>())
{
    State& s = *state_;
    s.path = path;
    s.file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    // Only a file on disk: reading a device or a pipe may have effects of its own, or never end.
    LARGE_INTEGER size{}, at{}, zero{};
    if (s.file == INVALID_HANDLE_VALUE || GetFileType(s.file) != FILE_TYPE_DISK || !GetFileSizeEx(s.file, &size) ||
        !SetFilePointerEx(s.file, zero, &at, FILE_CURRENT))
        ThrowOpen(path);
    // A size beyond what memory can hold is read to the end, where memory runs out first.
    const unsigned long long left = size.QuadPart > at.QuadPart ? size.QuadPart - at.QuadPart : 0;
    s.size = left > SIZE_MAX ? 0 : static_cast<std::size_t>(left);
}

DocumentReader::~DocumentReader() = default;

std::size_t DocumentReader::Size() const { return state_->size; }

void DocumentReader::CapReadsForTesting(std::size_t bytes) { g_readCap = bytes; }

std::size_t DocumentReader::Read(std::span<char> into)
{
    State& s = *state_;
    std::size_t got = 0;
    while (got < into.size() && !s.ended) {
        // One call moves at most a 32-bit count, and a file may end sooner than it said.
        std::size_t want = std::min(into.size() - got, kLargestCall);
        if (s.size > 0)
            want = std::min(want, s.size - s.done);
        if (g_readCap > 0)
            want = std::min(want, g_readCap);
        if (want == 0) {
            s.ended = true;
            break;
        }
        DWORD n = 0;
        if (!ReadFile(s.file, into.data() + got, static_cast<DWORD>(want), &n, nullptr))
            ThrowOpen(s.path);
        if (n == 0)
            s.ended = true;
        got += n;
        s.done += n;
    }
    return got;
}

DocumentWriterSeams& WriterSeams()
{
    static DocumentWriterSeams seams;
    return seams;
}

// The text goes to a new file beside the target, which is deleted by the system should the program end
// before it is complete. Once complete and on disk, it takes the target's place: through ReplaceFileA,
// which gives it the target's security, streams and creation time, the target kept under a backup name
// until the new file stands, or for a new target through a rename.
struct DocumentWriter::State {
    std::string target;                          // the file whose place the text takes
    HANDLE held = INVALID_HANDLE_VALUE;          // the existing target, shared with nobody until replaced
    DWORD attributes = 0;                        // the existing target's
    HANDLE temporary = INVALID_HANDLE_VALUE;     // the new file, while it is written
    std::string temporaryPath;                   // its name, while it exists
    bool committed = false;

    ~State()
    {
        CloseIfOpen(temporary);
        if (!temporaryPath.empty())
            DeleteFileA(temporaryPath.c_str());
        CloseIfOpen(held);
    }

    // Puts the complete new file in the target's place. False, with everything as it was, when it cannot.
    bool Replace()
    {
        const std::string backup = UnusedName(FolderOf(target), ".bak");
        if (ReplaceFileA(target.c_str(), temporaryPath.c_str(), backup.c_str(), 0, nullptr, nullptr)) {
            DeleteFileA(backup.c_str());
            return true;
        }
        // The target went to the backup but the new file could not follow it: put it back.
        if (GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
            MoveFileExA(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        return false;
    }
};

DocumentWriter::DocumentWriter(const std::string& path) : state_(std::make_unique<State>())
{
    State& s = *state_;
    if (path.empty() || EndsWithSeparator(path, CodePageLeadBytes()))
        ThrowCreate(path);
    s.target = path;

    // An existing target is opened for writing and shared with nobody: refused when another program has
    // it open, when we may not write it, or when it is a folder.
    s.held = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (s.held == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND)
            ThrowCreate(path);
    } else {
        // The read-only attribute is checked here too: Wine running as root opens such a file for writing.
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileType(s.held) != FILE_TYPE_DISK || !GetFileInformationByHandle(s.held, &info) ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
            ThrowCreate(path);
        s.attributes = info.dwFileAttributes;
        // A symbolic link is written through to its target, not replaced by a file.
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            s.target = FinalPath(s.held);
            if (s.target.empty())
                ThrowCreate(path);
        }
    }

    const std::string folder = FolderOf(s.target);
    for (int attempt = 0; attempt < 100 && s.temporary == INVALID_HANDLE_VALUE; ++attempt) {
        const std::string name = UnusedName(folder, ".tmp");
        s.temporary = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (s.temporary != INVALID_HANDLE_VALUE)
            s.temporaryPath = name;
        else if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (s.temporary == INVALID_HANDLE_VALUE)
        ThrowCreate(path);
    // Where the system cannot mark it, the destructor still deletes it on every way out but a crash.
    DeleteOnClose(s.temporary, true);
}

DocumentWriter::~DocumentWriter() = default;

void DocumentWriter::Write(std::string_view bytes)
{
    State& s = *state_;
    while (!bytes.empty()) {
        DWORD n = 0;
        const auto ask = static_cast<DWORD>(std::min({bytes.size(), WriterSeams().writeCap, kLargestCall}));
        // A call that writes nothing counts as a full disk.
        if (!WriteFile(s.temporary, bytes.data(), ask, &n, nullptr) || n == 0)
            ThrowWrite();
        bytes.remove_prefix(n);
        Reach(SaveStep::Writing);
    }
}

void DocumentWriter::Commit()
{
    State& s = *state_;
    if (s.committed)
        return;
    // The target's hidden, system and archive attributes; the read-only one it cannot have.
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (s.attributes & kKept) ? (s.attributes & kKept) : FILE_ATTRIBUTE_NORMAL;
    if (!FlushFileBuffers(s.temporary) ||
        (s.held != INVALID_HANDLE_VALUE &&
         !SetFileInformationByHandle(s.temporary, FileBasicInfo, &basic, sizeof basic)))
        ThrowWrite();
    Reach(SaveStep::TemporaryWritten);
    // From here the new file must outlive its handle; the destructor deletes it by name until it is in place.
    const bool kept = DeleteOnClose(s.temporary, false);
    const bool closed = CloseHandle(s.temporary) != 0;
    s.temporary = INVALID_HANDLE_VALUE;
    if (!kept || !closed)
        ThrowWrite();
    bool replaced;
    if (s.held != INVALID_HANDLE_VALUE) {
        CloseIfOpen(s.held);
        replaced = s.Replace();
    } else {
        replaced = MoveFileExA(s.temporaryPath.c_str(), s.target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }
    if (!replaced)
        ThrowWrite();
    s.temporaryPath.clear();
    s.committed = true;
    Reach(SaveStep::Replaced);
}

}  // namespace kestrane::os
