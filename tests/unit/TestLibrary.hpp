#pragma once
// Loading libraries from a test, the same way on every platform.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <stdlib.h>
#endif

#include <filesystem>
#include <string>

namespace testlib {

// A library of the system's that any process may load.
#ifdef _WIN32
inline constexpr const char* kSystemLibrary = "version.dll";
#else
inline constexpr const char* kSystemLibrary = "libm.so.6";
#endif

// Loads by path or bare name, as the platform's loader searches; null when it cannot.
inline void* OpenLibrary(const std::string& name)
{
#ifdef _WIN32
    return reinterpret_cast<void*>(LoadLibraryA(name.c_str()));
#else
    return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

inline void* LibrarySymbol(void* library, const char* name)
{
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

inline void CloseLibrary(void* library)
{
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

// Whether a library of that name is loaded in the process now.
inline bool LibraryLoaded(const char* name)
{
#ifdef _WIN32
    return GetModuleHandleA(name) != nullptr;
#else
    void* library = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (library)
        dlclose(library);
    return library != nullptr;
#endif
}

// Why the last load failed.
inline std::string LibraryError()
{
#ifdef _WIN32
    return "error " + std::to_string(GetLastError());
#else
    const char* error = dlerror();
    return error ? error : "";
#endif
}

// A new, empty folder of the test's own under the temporary folder.
inline std::filesystem::path MakeTemporaryFolder()
{
#ifdef _WIN32
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (unsigned n = GetTickCount() ^ GetCurrentProcessId();; ++n) {
        const std::filesystem::path folder = base / ("kestrane-test-" + std::to_string(n));
        if (CreateDirectoryA(folder.string().c_str(), nullptr))
            return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return {};
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrane-test-XXXXXX").string();
    return mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
#endif
}

}  // namespace testlib
