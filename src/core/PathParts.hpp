#pragma once
#include <cstddef>
#include <string_view>

#include "core/CodePage.hpp"

namespace kestrane {

// Paths as Windows writes them: "\" or "/" between folders, "C:" in front for a drive. Their bytes are
// in the ANSI code page, where the second byte of a two-byte character may be 0x5C, the byte of "\"
// (表, ソ, 能 and 十 in Shift-JIS). Each function here steps through a path by characters, as the
// system's CharNextA does, so such a byte is never taken for a separator.

// Offset of the last separator that is a character of its own; npos when there is none.
std::size_t LastSeparator(std::string_view path, const LeadByteTable& leadBytes);

// Whether the path's last character is a separator, so that it names a folder rather than a file.
bool EndsWithSeparator(std::string_view path, const LeadByteTable& leadBytes);

// The path up to and including its last separator, or up to its drive's colon ("C:" of "C:name"):
// what a name is appended to for a file in the same folder. Empty for a bare name.
std::string_view FolderPart(std::string_view path, const LeadByteTable& leadBytes);

// What follows FolderPart: the name of the file itself.
std::string_view NamePart(std::string_view path, const LeadByteTable& leadBytes);

}  // namespace kestrane
