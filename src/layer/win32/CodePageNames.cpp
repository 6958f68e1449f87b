#include "layer/win32/CodePageNames.hpp"

#include <climits>

namespace kestrane::win32 {

namespace {

// The code page's bytes of `text` converted without best fit; `usedDefault` tells whether a
// character had to become the default one. UTF-8 and GB18030 have every character, take no default
// and refuse only text that is not UTF-16 (a lone surrogate).
std::optional<std::string> ToCodePage(std::wstring_view text, bool& usedDefault)
{
    usedDefault = false;
    if (text.empty())
        return std::string();
    if (text.size() > INT_MAX)
        return std::nullopt;
    const UINT codePage = GetACP();
    const bool everyCharacter = codePage == CP_UTF8 || codePage == 54936;
    const DWORD flags = everyCharacter ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    const int length = static_cast<int>(text.size());
    BOOL defaulted = FALSE;
    BOOL* const defaultedOut = everyCharacter ? nullptr : &defaulted;
    const int n = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, defaultedOut);
    if (n <= 0)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(n), '\0');
    if (WideCharToMultiByte(codePage, flags, text.data(), length, bytes.data(), n, nullptr, defaultedOut) != n)
        return std::nullopt;
    usedDefault = defaulted != FALSE;
    return bytes;
}

}  // namespace

std::wstring FromCodePage(std::string_view bytes)
{
    if (bytes.empty() || bytes.size() > INT_MAX)
        return {};
    const int length = static_cast<int>(bytes.size());
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, text.data(), n) != n)
        return {};
    return text;
}

std::optional<std::string> ExactCodePageName(std::wstring_view name)
{
    bool usedDefault = false;
    std::optional<std::string> bytes = ToCodePage(name, usedDefault);
    // The way back must give the very name: a code page table may still map a character to bytes
    // that stand for another.
    if (!bytes || usedDefault || FromCodePage(*bytes) != name)
        return std::nullopt;
    return bytes;
}

std::string CodePageTextForShowing(std::wstring_view text)
{
    bool usedDefault = false;
    if (std::optional<std::string> bytes = ToCodePage(text, usedDefault))
        return *bytes;
    // Only text that is not UTF-16 fails there: each unit on its own, the broken ones as "?".
    std::string shown;
    for (const wchar_t unit : text) {
        const auto one = ToCodePage(std::wstring_view(&unit, 1), usedDefault);
        shown += one ? *one : "?";
    }
    return shown;
}

}  // namespace kestrane::win32
