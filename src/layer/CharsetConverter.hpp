#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace kestrane::os {

// The platform's own converter between one character set and UTF-16. The codecs build their tables
// from it once; nothing else converts through it.
class CharsetConverter {
public:
    virtual ~CharsetConverter() = default;

    // The UTF-16 of all of `bytes`; empty when any of it does not convert.
    virtual std::u16string ToUtf16(std::string_view bytes) = 0;
    // The bytes of all of `text`; empty when any of it does not convert.
    virtual std::string FromUtf16(std::u16string_view text) = 0;

    // Names as CodePageName() gives them; null when the platform cannot convert the set. A
    // Shift-JIS set means its Windows flavour, where 0x5C is a backslash and 0x7E a tilde.
    static std::unique_ptr<CharsetConverter> Open(std::string_view charsetName);
};

}  // namespace kestrane::os
