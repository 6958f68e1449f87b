#pragma once
#include <sys/stat.h>

#include <optional>
#include <string>

// How the POSIX backend turns a name into a file without being led astray by links others planted.
namespace kestrane::os {

// Whether a symbolic link may be followed out of the folder that holds it. In a folder that is sticky
// and that anyone may write (like /tmp), anyone may plant a link under a name another user is about
// to choose, so there a link is followed only when it is ours or the folder owner's. The kernel has
// the same rule behind a setting that may be off; we apply it always.
bool MayFollowLink(const struct stat& folder, const struct stat& link);

// Whether an existing file may be written in the folder that holds it. In such a folder, anyone may
// also plant a file (mode 0666) under a name another user is about to save to, and read what lands
// in it: there a file is written only when it is ours or the folder owner's. The kernel's
// fs.protected_regular has the same rule for opens that may create and may be off; we apply it always.
bool MayWriteInto(const struct stat& folder, const struct stat& file);

// The path `given` names with every symbolic link on the way, in its folders and at its end, replaced
// by where it leads, and "." and ".." resolved as the kernel resolves them: what is left holds no link.
// Its last part need not exist. nullopt with errno when it cannot be resolved: ELOOP for more than 40
// links, EACCES for a link MayFollowLink refuses, or the error of looking at a part.
std::optional<std::string> ResolveLinks(const std::string& given);

// Opens a path that ResolveLinks gave, following no symbolic link anywhere in it, so that a link
// planted since resolving is refused rather than followed. -1 with errno. Where the system has no
// such open (before Linux 5.6, or a sandbox's filter that refuses it with EPERM), only the last part
// is kept from being followed.
int OpenWithoutLinks(const std::string& resolved, int flags, mode_t mode = 0);

// Whether an open file or folder (an O_PATH one will do) lies on one of the kernel's own filesystems
// (proc, sysfs, debugfs, cgroups, ...), whose files take a write as a command rather than hold a document.
bool OnKernelFilesystem(int fd);

}  // namespace kestrane::os
