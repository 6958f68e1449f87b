/*
 * Converts text between a named character set and UTF-16 on Windows. CodePageOf turns the name
 * into a Windows code page, and Open returns nullptr when it finds none or the system cannot use
 * it. Each direction calls the system converter twice, first with no buffer to learn the length
 * and then to fill the string. Empty input, input longer than INT_MAX and any conversion failure
 * all return an empty string, so callers cannot tell an empty result from a failure.
 */
#include "layer/CharsetConverter.hpp"

#include <windows.h>

#include <climits>
#include <cstdlib>

#include "core/CodePage.hpp"

namespace kestrane::os {

namespace {

// The Windows code page of a character set's name, 0 when there is none: "CP" or "WINDOWS" and a
// number, or a name the locales use.
UINT CodePageOf(std::string_view charsetName)
{
    const std::string name = CanonicalCharsetName(charsetName);
    if (IsShiftJisCharset(name))
        return 932;
    for (const char* prefix : {"CP", "WINDOWS"}) {
        const std::string_view p = prefix;
        // The suffix must be all digits and at most five long, so strtoul cannot overflow a UINT.
        // For example, "CP1252" gives 1252, while a bare "CP" or "CP12A" falls through to the
        // table.
        if (name.size() > p.size() && name.starts_with(p) &&
            name.find_first_not_of("0123456789", p.size()) == std::string::npos && name.size() - p.size() <= 5)
            return static_cast<UINT>(std::strtoul(name.c_str() + p.size(), nullptr, 10));
    }
    static const struct {
        const char* name;
        UINT codePage;
    } names[] = {
        {"UTF8", CP_UTF8}, {"ANSIX341968", 20127}, {"ASCII", 20127}, {"USASCII", 20127}, {"GBK", 936},
        {"GB18030", 54936}, {"BIG5", 950},         {"UHC", 949},     {"KOI8R", 20866},   {"KOI8U", 21866},
        {"ISO885915", 28605},
    };
    for (const auto& n : names)
        if (name == n.name)
            return n.codePage;
    // The names ISO8859 with 1 to 9 map to code pages 28591 to 28599, so "ISO88595" gives 28595.
    // "ISO885910" passes the size check but fails the range check and gives 0.
    if (name.starts_with("ISO8859") && name.size() <= 9) {
        const unsigned long part = std::strtoul(name.c_str() + 7, nullptr, 10);
        if (part >= 1 && part <= 9)
            return static_cast<UINT>(28590 + part);
    }
    return 0;
}

class WindowsConverter final : public CharsetConverter {
public:
    explicit WindowsConverter(UINT codePage) : codePage_(codePage) {}

    std::u16string ToUtf16(std::string_view bytes) override
    {
        if (bytes.empty() || bytes.size() > INT_MAX)
            return {};
        const int inLength = static_cast<int>(bytes.size());
        // MB_ERR_INVALID_CHARS makes invalid bytes fail the call, so they do not become
        // replacement characters.
        const int n = MultiByteToWideChar(codePage_, MB_ERR_INVALID_CHARS, bytes.data(), inLength, nullptr, 0);
        if (n <= 0)
            return {};
        std::u16string text(static_cast<std::size_t>(n), u'\0');
        if (MultiByteToWideChar(codePage_, MB_ERR_INVALID_CHARS, bytes.data(), inLength,
                                reinterpret_cast<wchar_t*>(text.data()), n) != n)
            return {};
        return text;
    }

    std::string FromUtf16(std::u16string_view text) override
    {
        if (text.empty() || text.size() > INT_MAX)
            return {};
        // UTF-8 and GB18030 reach every character, so only invalid input fails there, and the calls
        // take no default character; the others must not fall back to a look-alike or a default.
        const bool everyCharacter = codePage_ == CP_UTF8 || codePage_ == 54936;
        const DWORD flags = everyCharacter ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
        const auto* in = reinterpret_cast<const wchar_t*>(text.data());
        const int inLength = static_cast<int>(text.size());
        BOOL usedDefault = FALSE;
        // For UTF-8 and GB18030 the API requires a null pointer here.
        BOOL* const usedDefaultOut = everyCharacter ? nullptr : &usedDefault;
        const int n = WideCharToMultiByte(codePage_, flags, in, inLength, nullptr, 0, nullptr, usedDefaultOut);
        // If a default character was used, some character has no exact form in the code page, so
        // the result is empty rather than lossy.
        if (n <= 0 || usedDefault)
            return {};
        std::string bytes(static_cast<std::size_t>(n), '\0');
        if (WideCharToMultiByte(codePage_, flags, in, inLength, bytes.data(), n, nullptr, usedDefaultOut) != n ||
            usedDefault)
            return {};
        return bytes;
    }

private:
    UINT codePage_;
};

}  // namespace

std::unique_ptr<CharsetConverter> CharsetConverter::Open(std::string_view charsetName)
{
    const UINT codePage = CodePageOf(charsetName);
    // IsValidCodePage rejects numbers the system has no tables for, such as an unknown "CP"
    // number.
    if (codePage == 0 || !IsValidCodePage(codePage))
        return nullptr;
    return std::make_unique<WindowsConverter>(codePage);
}

}  // namespace kestrane::os
