#include "layer/posix/LibrarySearch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kestrane::os::posix {

namespace {

std::string ProgramFolder()
{
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0)
        return {};
    path.resize(static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

enum class Found { Nothing, Loadable, NotLoadable };

// Opening a pipe for reading waits for a writer that never comes, and a device may answer
// anything: only a regular file is handed to the loader.
Found Look(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return Found::Nothing;
    return S_ISREG(st.st_mode) ? Found::Loadable : Found::NotLoadable;
}

}  // namespace

std::optional<std::string> LocateLibrary(const char* fileName)
{
    if (std::strchr(fileName, '/') != nullptr) {
        if (Look(fileName) != Found::Loadable)
            return std::nullopt;
        return std::string(fileName);
    }
    // Without a known folder of our own, "/" + name would load from the root folder.
    const std::string folder = ProgramFolder();
    if (!folder.empty()) {
        const std::string local = folder + "/" + fileName;
        switch (Look(local)) {
        case Found::Loadable: return local;
        case Found::NotLoadable: return std::nullopt;
        case Found::Nothing: break;
        }
    }
    // The system's search starts with LD_LIBRARY_PATH, the one part of it a user sets; the first
    // file of that name there is the one the loader would open. (An empty entry is the current
    // folder.)
    if (const char* list = std::getenv("LD_LIBRARY_PATH")) {
        std::string_view rest = list;
        while (true) {
            const std::size_t end = std::min(rest.find_first_of(":;"), rest.size());
            const std::string_view folderName = rest.substr(0, end);
            const Found found = Look((folderName.empty() ? std::string(".") : std::string(folderName)) + "/" + fileName);
            if (found == Found::NotLoadable)
                return std::nullopt;
            if (found == Found::Loadable || end == rest.size())
                break;
            rest.remove_prefix(end + 1);
        }
    }
    return std::string(fileName);
}

}  // namespace kestrane::os::posix
