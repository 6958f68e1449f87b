#include "layer/Directory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "layer/posix/PathResolution.hpp"

namespace kestrane::os {

namespace {

unsigned char Folded(unsigned char b) { return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 32) : b; }

bool NameBefore(const std::string& a, const std::string& b)
{
    const auto folded = [](char x, char y) {
        return Folded(static_cast<unsigned char>(x)) < Folded(static_cast<unsigned char>(y));
    };
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded))
        return true;
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded))
        return false;
    return a < b;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// Whether the link `name` in the folder `folder` (resolved, open as `dirFd`) leads to a folder, by the
// rule Open and Save follow links by, so the dialog does not lead through a link they would refuse.
bool LinkLeadsToFolder(const std::string& folder, int dirFd, const char* name)
{
    struct stat st {};
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!S_ISLNK(st.st_mode))
        return S_ISDIR(st.st_mode);
    return IsDirectory(folder == "/" ? folder + name : folder + "/" + name);
}

}  // namespace

std::optional<std::vector<DirectoryEntry>> ListDirectory(const std::string& path)
{
    // O_DIRECTORY refuses anything else at once; O_NONBLOCK keeps a FIFO under that name from waiting.
    const auto folder = ResolveLinks(path);
    const int fd = folder ? OpenWithoutLinks(*folder, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0)
        return std::nullopt;
    const std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
    if (!dir) {
        close(fd);
        return std::nullopt;
    }
    std::vector<DirectoryEntry> entries;
    // A read error part way keeps the entries read so far: they are real.
    while (const dirent* e = readdir(dir.get())) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        bool isFolder = e->d_type == DT_DIR;
        // Links and file systems that leave the type out are asked with stat, which opens nothing.
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN)
            isFolder = LinkLeadsToFolder(*folder, dirfd(dir.get()), name);
        entries.push_back({name, isFolder});
    }
    std::sort(entries.begin(), entries.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
        if (a.isFolder != b.isFolder)
            return a.isFolder;
        return NameBefore(a.name, b.name);
    });
    return entries;
}

bool IsDirectory(const std::string& path)
{
    const auto resolved = ResolveLinks(path);
    struct stat st {};
    return resolved && lstat(resolved->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ResolvePath(std::string_view base, std::string_view typed)
{
    std::vector<std::string_view> parts;
    const auto take = [&parts](std::string_view path) {
        while (!path.empty()) {
            const std::size_t slash = path.find('/');
            const std::string_view part = path.substr(0, slash);
            path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
            if (part.empty() || part == ".")
                continue;
            if (part == "..") {
                if (!parts.empty())
                    parts.pop_back();
                continue;
            }
            parts.push_back(part);
        }
    };
    if (typed.empty() || typed.front() != '/')
        take(base);
    take(typed);
    std::string out;
    for (const std::string_view part : parts) {
        out += '/';
        out += part;
    }
    if (out.empty() || (!typed.empty() && typed.back() == '/'))
        out += '/';
    return out;
}

std::pair<std::string, std::string> SplitPath(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {std::string(), std::string(path)};
    return {std::string(path.substr(0, slash == 0 ? 1 : slash)), std::string(path.substr(slash + 1))};
}

std::string WorkingDirectory()
{
    std::string buffer(256, '\0');
    while (true) {
        if (getcwd(buffer.data(), buffer.size()))
            return buffer.substr(0, std::strlen(buffer.c_str()));
        if (errno != ERANGE)
            return "/";
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace kestrane::os
