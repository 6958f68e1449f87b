#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrane::os {

// One entry of a folder. The name is the entry's exact bytes, whatever they hold.
struct DirectoryEntry {
    std::string name;
    bool isFolder = false;  // a folder, or a symbolic link that Open and Save would follow to one
};

// Every entry of the folder at `path` but "." and "..": folders first, then files, each group by
// name (ASCII letters compared without case, ties by bytes). Lists without opening any entry, so
// devices, FIFOs and files that block when read cost nothing. Nothing when the folder cannot be read
// or is reached through a symbolic link that Open and Save would not follow.
std::optional<std::vector<DirectoryEntry>> ListDirectory(const std::string& path);

// Whether `path` names a folder, through the symbolic links Open and Save would follow. Opens nothing.
bool IsDirectory(const std::string& path);

// What `typed` names, read against the full path of the folder `base`: a full path stands as it is,
// anything else is relative to `base`. "." and ".." and repeated slashes are resolved by name; a
// trailing slash is kept, since it says the name must be a folder. Every other byte is kept as it is.
std::string ResolvePath(std::string_view base, std::string_view typed);

// A path's folder and the name after its last slash: "/a/b.txt" gives "/a" and "b.txt", "/b" gives
// "/" and "b", a path without a slash gives "" and itself.
std::pair<std::string, std::string> SplitPath(std::string_view path);

// The full path of the current working folder, or "/" when it has none.
std::string WorkingDirectory();

}  // namespace kestrane::os
