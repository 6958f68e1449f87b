#include "layer/Library.hpp"

#include <windows.h>

#include <string>

#include "core/PathParts.hpp"
#include "layer/CodePage.hpp"
#include "layer/win32/CodePageNames.hpp"
#include "layer/win32/LibraryGuard.hpp"

// The library is looked for by the program's folder as the system names it, in UTF-16: through the
// code page, a folder whose name holds a character the code page lacks would come back with a
// look-alike in its place (a fullwidth backslash as a real one), which names another folder, where
// anyone may have put a library.

namespace kestrane::os {

namespace {

// The folder of the program's file with its separator; empty when it cannot be told.
std::wstring ProgramFolder()
{
    const std::wstring path = win32::ModuleFileName(nullptr);
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// No dialog of the system's about a library that is not a valid image, for this thread, meanwhile.
class QuietErrors {
public:
    QuietErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_); }
    ~QuietErrors() { SetThreadErrorMode(previous_, nullptr); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    DWORD previous_ = 0;
};

}  // namespace

ModuleHandle LoadModule(const char* fileName)
{
    // A library's threads live as long as it does: their faults end them alone from now on.
    win32::EndOtherThreadsOnUnhandledFaults();
    std::wstring path = win32::FromCodePage(fileName);
    if (FolderPart(fileName, CodePageLeadBytes()).empty()) {
        // Without a known folder of our own, the bare name would be looked for in the working folder.
        const std::wstring folder = ProgramFolder();
        const std::wstring local = folder + path;
        const DWORD attributes = GetFileAttributesW(local.c_str());
        if (!folder.empty() && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            path = local;
    }
    struct Load {
        const wchar_t* path;
        HMODULE module;
    } load{path.c_str(), nullptr};
    const QuietErrors quiet;
    win32::GuardFrame frame;
    const auto body = [](void* p) {
        auto* l = static_cast<Load*>(p);
        l->module = LoadLibraryW(l->path);
    };
    // A library that faults while it loads is no library.
    return win32::RunGuarded(body, &load, frame) ? load.module : nullptr;
}

void* FindEntry(ModuleHandle module, const char* name)
{
    return module ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name)) : nullptr;
}

void ReleaseModule(ModuleHandle module)
{
    if (!module)
        return;
    win32::GuardFrame frame;
    const auto body = [](void* m) { FreeLibrary(static_cast<HMODULE>(m)); };
    // A fault while it unloads leaves nothing to do.
    win32::RunGuarded(body, module, frame);
}

}  // namespace kestrane::os
