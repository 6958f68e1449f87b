#pragma once
// Private to the Win32 backend: names and texts between the system's UTF-16 and the ANSI code page.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace kestrane::win32 {

// The code page's bytes of a name, when it has every character of it as that very character:
// nothing replaced by a look-alike (the system's "best fit" turns a fullwidth backslash into a real
// one), by the default character, or otherwise changed on the way back. Empty otherwise.
std::optional<std::string> ExactCodePageName(std::wstring_view name);

// The code page's bytes of a text for showing only: what it lacks becomes "?", never a look-alike.
std::string CodePageTextForShowing(std::wstring_view text);

// Bytes of the code page as UTF-16, as the system decodes them.
std::wstring FromCodePage(std::string_view bytes);

}  // namespace kestrane::win32
