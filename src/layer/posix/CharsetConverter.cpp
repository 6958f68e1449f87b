/*
 * Converts text between a named charset and UTF-16 through two iconv descriptors, one per
 * direction, which Open creates and IconvConverter owns and closes. Open maps Shift-JIS names to
 * CP932 first. Both directions pass through UTF-16LE bytes, packed and unpacked by hand. Convert
 * returns an empty string when any step fails.
 */
#include "layer/CharsetConverter.hpp"

#include <iconv.h>

#include "core/CodePage.hpp"

namespace kestrane::os {

namespace {

class IconvConverter final : public CharsetConverter {
public:
    IconvConverter(iconv_t toUtf16, iconv_t fromUtf16) : toUtf16_(toUtf16), fromUtf16_(fromUtf16) {}
    ~IconvConverter() override
    {
        iconv_close(toUtf16_);
        iconv_close(fromUtf16_);
    }
    IconvConverter(const IconvConverter&) = delete;
    IconvConverter& operator=(const IconvConverter&) = delete;

    std::u16string ToUtf16(std::string_view bytes) override
    {
        const std::string out = Convert(toUtf16_, bytes);
        // Each byte pair becomes one unit, low byte first, so 0x41 0x00 gives u'A'. A trailing odd
        // byte is dropped.
        std::u16string text(out.size() / 2, u'\0');
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char16_t>(static_cast<unsigned char>(out[2 * i]) |
                                            static_cast<unsigned char>(out[2 * i + 1]) << 8);
        return text;
    }

    std::string FromUtf16(std::u16string_view text) override
    {
        std::string in(text.size() * 2, '\0');
        for (std::size_t i = 0; i < text.size(); ++i) {
            in[2 * i] = static_cast<char>(text[i] & 0xFF);
            in[2 * i + 1] = static_cast<char>(text[i] >> 8);
        }
        return Convert(fromUtf16_, in);
    }

private:
    // The whole input converted and flushed, or nothing when any of it fails.
    static std::string Convert(iconv_t cd, std::string_view in)
    {
        // Resets the shift state so nothing left over from an earlier call carries over.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // Tables are built from units of one or two bytes: those convert without touching the heap.
        char small[32];
        std::string large;
        char* begin = small;
        std::size_t outLeft = sizeof small;
        // Allows four output bytes per input byte plus 16 for the flush. Four input bytes need 32
        // and fit in small; five need 36 and go to the heap.
        if (in.size() * 4 + 16 > outLeft) {
            large.resize(in.size() * 4 + 16);
            begin = large.data();
            outLeft = large.size();
        }
        char* inPtr = const_cast<char*>(in.data());
        std::size_t inLeft = in.size();
        char* outPtr = begin;
        // Fails on a conversion error, on input left unconsumed, or when the final flush cannot
        // write.
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0 ||
            iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
            return {};
        return std::string(begin, static_cast<std::size_t>(outPtr - begin));
    }

    iconv_t toUtf16_;
    iconv_t fromUtf16_;
};

}  // namespace

std::unique_ptr<CharsetConverter> CharsetConverter::Open(std::string_view charsetName)
{
    const std::string name = IsShiftJisCharset(charsetName) ? "CP932" : std::string(charsetName);
    const auto failed = reinterpret_cast<iconv_t>(-1);
    const iconv_t toUtf16 = iconv_open("UTF-16LE", name.c_str());
    const iconv_t fromUtf16 = iconv_open(name.c_str(), "UTF-16LE");
    // Closes whichever descriptor did open. A null result tells the caller the charset is
    // unsupported.
    if (toUtf16 == failed || fromUtf16 == failed) {
        if (toUtf16 != failed)
            iconv_close(toUtf16);
        if (fromUtf16 != failed)
            iconv_close(fromUtf16);
        return nullptr;
    }
    return std::make_unique<IconvConverter>(toUtf16, fromUtf16);
}

}  // namespace kestrane::os
