#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::os {

// Converts the text area's bytes (code page, CR LF breaks) to the UTF-16 its view shows and back,
// losing no byte: a byte that does not come back unchanged through decoding is shown as the mark
// U+DC00 + byte and turned back into that byte.
class TextCodec {
public:
    virtual ~TextCodec() = default;

    // CR LF becomes '\n'; lone CR and LF, other control characters but TAB, and characters that
    // would not show as themselves or not come back through Encode become marks.
    virtual std::u16string Decode(std::string_view bytes) const = 0;
    // '\n', U+2029 and U+2028 (line breaks in other programs' text) become CR LF, marks their
    // bytes; the mark of zero and U+0000 give nothing, as the text holds no zero byte; other lone
    // surrogates and characters the code page lacks become '?'.
    virtual std::string Encode(std::u16string_view text) const = 0;

    // A file name's bytes as text on one line: as Decode, but every control character (CR, LF
    // and TAB too) is shown as its mark, so Encode takes the text back to the same bytes.
    std::u16string DecodeName(std::string_view bytes) const;
    // Text as a file name's bytes, every character taken as it stands: no line-break translation,
    // a mark gives its byte. Nothing when a character has no bytes in the code page, or for a zero,
    // which no name can hold.
    std::optional<std::string> EncodeName(std::u16string_view text) const;

    // Names as nl_langinfo(CODESET) gives them. A set the system cannot convert decodes ASCII only
    // and shows every other byte as a mark.
    static std::unique_ptr<TextCodec> ForCharset(std::string_view charsetName);
    // The codec of the locale's code page.
    static const TextCodec& System();

protected:
    // Encode without its line-break rule: breaks and control characters give their own bytes.
    virtual std::string EncodeLiterally(std::u16string_view text) const = 0;
};

}  // namespace kestrane::os
