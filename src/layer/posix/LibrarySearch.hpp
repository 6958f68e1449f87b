#pragma once
// Private to the POSIX layer: where a library named by the program is looked for.
#include <optional>
#include <string>

namespace kestrane::os::posix {

// What to hand to dlopen for `fileName`, or nothing when the name leads to no loadable file: a bare
// name is looked for in the program's own folder first, then where the system's search would find
// it first; only a regular file is loadable (a pipe would keep the loader waiting for ever).
std::optional<std::string> LocateLibrary(const char* fileName);

}  // namespace kestrane::os::posix
