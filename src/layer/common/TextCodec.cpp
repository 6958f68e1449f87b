#include "layer/TextCodec.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "core/CodePage.hpp"
#include "layer/CharsetConverter.hpp"
#include "layer/CodePage.hpp"
#include "layer/Exceptions.hpp"

namespace kestrane::os {

namespace {

constexpr char16_t kMarkBase = 0xDC00;
constexpr char16_t Mark(unsigned char b) { return static_cast<char16_t>(kMarkBase + b); }
constexpr bool IsMark(char32_t u) { return u >= 0xDC00 && u <= 0xDCFF; }
constexpr bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Whether a decoded character may be shown as itself. Control characters other than TAB would be
// invisible (CR and LF count only as the pair CR LF). Qt's text engine, which draws the text
// view's rows, draws nothing after U+2028 on a row and gives U+2029, U+FDD0 and U+FDD1 no width;
// Encode reads U+2028 and U+2029 as line breaks; U+00A0 would pass for a space, and Qt's text
// documents, in programs the text is pasted into, hand it back as one. Such characters are shown
// as the marks of their bytes instead, which the view draws and keeps as they are.
constexpr bool Shown(char32_t c)
{
    if (c < 0x20)
        return c == '\t';
    if ((c >= 0x7F && c <= 0xA0) || (c >= 0xD800 && c <= 0xDFFF))
        return false;
    return c != 0x2028 && c != 0x2029 && c != 0xFDD0 && c != 0xFDD1;
}

// Counts the bytes an encoding produces, so the output is allocated once and exactly.
struct ByteCounter {
    std::size_t n = 0;
    void operator()(char) { ++n; }
};

struct ByteWriter {
    char* p;
    void operator()(char b) { *p++ = b; }
};

// Runs the encoder over the text twice: once to count the bytes, once to write them.
template <class EncodeText>
std::string EncodeExactly(std::u16string_view text, const EncodeText& encodeText)
{
    ByteCounter count;
    encodeText(text, count);
    std::string out(count.n, '\0');
    ByteWriter write{out.data()};
    encodeText(text, write);
    return out;
}

// What every code page shares when encoding: breaks, marks and surrogates. encodeChar(c, put)
// handles every other character (c is never a surrogate or a zero, nor a break unless `literal`,
// which leaves breaks to encodeChar like any other character).
template <class EncodeChar, class Put>
void EncodeUnits(std::u16string_view text, bool literal, const EncodeChar& encodeChar, Put& put)
{
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t u = text[i];
        // Most characters take the first branch: none of them is a break, a zero or a surrogate.
        if (u >= 0x20 && u < 0xD800 && u != 0x2028 && u != 0x2029) {
            encodeChar(u, put);
        } else if (!literal && (u == '\n' || u == 0x2028 || u == 0x2029)) {
            put('\r');
            put('\n');
        } else if (IsMark(u)) {
            // The text area holds no zero byte, so the mark of zero has no byte to stand for.
            if (u != kMarkBase)
                put(static_cast<char>(u - kMarkBase));
        } else if (IsHighSurrogate(u) && i + 1 < n && IsLowSurrogate(text[i + 1])) {
            encodeChar(0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00), put);
            ++i;
        } else if (IsLowSurrogate(u) || IsHighSurrogate(u)) {
            put('?');
        } else if (u != 0) {
            encodeChar(u, put);
        }
    }
}

// Single-byte and double-byte code pages, from tables built once through the platform's converter: a
// unit (a byte, or a lead byte and the byte after it) keeps its character only when that character
// encodes back to exactly the unit's bytes; every other unit is shown as marks.
class TableCodec final : public TextCodec {
public:
    // Without a converter only ASCII is known; every other byte stays a mark and is kept.
    TableCodec(const LeadByteTable& leads, CharsetConverter* converter)
        : leads_(leads), pairs_(leads.HasLeadBytes() ? 0x10000 : 0), bytes_(0x10000)
    {
        for (unsigned b = 1; b < 256; ++b) {
            const char in[1] = {static_cast<char>(b)};
            const char16_t c = converter ? RoundTrip(*converter, {in, 1}) : (b < 0x80 ? static_cast<char16_t>(b) : 0);
            single_[b] = c != 0 && Shown(c) ? c : Mark(static_cast<unsigned char>(b));
            if (c != 0)
                bytes_[c] = static_cast<std::uint16_t>(b);
        }
        single_[0] = Mark(0);
        if (!converter || !leads.HasLeadBytes())
            return;
        for (unsigned lead = 1; lead < 256; ++lead) {
            if (!leads.IsLeadByte(static_cast<unsigned char>(lead)))
                continue;
            for (unsigned trail = 1; trail < 256; ++trail) {
                const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                const char16_t c = RoundTrip(*converter, {in, 2});
                if (c == 0)
                    continue;
                if (Shown(c))
                    pairs_[lead << 8 | trail] = c;
                if (bytes_[c] == 0)
                    bytes_[c] = static_cast<std::uint16_t>(lead << 8 | trail);
            }
        }
    }

    std::u16string Decode(std::string_view bytes) const override
    {
        // Every unit gives at most as many code units as it has bytes.
        std::u16string out(bytes.size(), u'\0');
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const std::size_t n = bytes.size();
        char16_t* o = out.data();
        for (std::size_t i = 0; i < n;) {
            const unsigned char b = p[i];
            if (leads_.IsLeadByte(b) && i + 1 < n) {
                const unsigned char trail = p[i + 1];
                if (const char16_t c = pairs_[b << 8 | trail]) {
                    *o++ = c;
                } else {
                    *o++ = Mark(b);
                    *o++ = Mark(trail);
                }
                i += 2;
            } else if (b == '\r' && i + 1 < n && p[i + 1] == '\n') {
                *o++ = u'\n';
                i += 2;
            } else {
                *o++ = single_[b];
                ++i;
            }
        }
        out.resize(static_cast<std::size_t>(o - out.data()));
        return out;
    }

    std::string Encode(std::u16string_view text) const override { return EncodeAll(text, false); }

protected:
    std::string EncodeLiterally(std::u16string_view text) const override { return EncodeAll(text, true); }

private:
    std::string EncodeAll(std::u16string_view text, bool literal) const
    {
        return EncodeExactly(text, [this, literal](std::u16string_view t, auto& put) {
            EncodeUnits(
                t, literal,
                [this](char32_t c, auto& out) {
                    const std::uint16_t v = c < 0x10000 ? bytes_[c] : 0;
                    if (v == 0) {
                        out('?');
                    } else if (v > 0xFF) {
                        out(static_cast<char>(v >> 8));
                        out(static_cast<char>(v & 0xFF));
                    } else {
                        out(static_cast<char>(v));
                    }
                },
                put);
        });
    }

    // The one UTF-16 code unit the bytes decode to, when it encodes back to the same bytes; else 0.
    static char16_t RoundTrip(CharsetConverter& converter, std::string_view in)
    {
        const std::u16string utf16 = converter.ToUtf16(in);
        if (utf16.size() != 1)
            return 0;
        const char16_t c = utf16[0];
        if (c == 0 || (c >= 0xD800 && c <= 0xDFFF) || converter.FromUtf16(utf16) != in)
            return 0;
        return c;
    }

    LeadByteTable leads_;
    std::array<char16_t, 256> single_{};  // what each byte standing alone is shown as
    std::vector<char16_t> pairs_;         // lead << 8 | trail → character, 0 for marks
    std::vector<std::uint16_t> bytes_;    // character → byte, or lead << 8 | trail; 0 when lacking
};

// UTF-8, decoded strictly: no overlong forms, no encoded surrogates, nothing above U+10FFFF. Every
// byte of a sequence that breaks these rules is shown as a mark.
class Utf8Codec final : public TextCodec {
public:
    std::u16string Decode(std::string_view bytes) const override
    {
        // A sequence of k bytes gives at most k code units (four give a surrogate pair).
        std::u16string out(bytes.size(), u'\0');
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const std::size_t n = bytes.size();
        char16_t* o = out.data();
        for (std::size_t i = 0; i < n;) {
            const unsigned char b = p[i];
            if (b < 0x80) {
                if (b == '\r' && i + 1 < n && p[i + 1] == '\n') {
                    *o++ = u'\n';
                    i += 2;
                } else {
                    *o++ = Shown(b) ? b : Mark(b);
                    ++i;
                }
                continue;
            }
            const std::size_t length = Utf8SequenceLength(p + i, n - i);
            if (length == 0) {
                *o++ = Mark(b);
                ++i;
                continue;
            }
            char32_t c = b & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k)
                c = c << 6 | (p[i + k] & 0x3F);
            if (!Shown(c)) {
                for (std::size_t k = 0; k < length; ++k)
                    *o++ = Mark(p[i + k]);
            } else if (c >= 0x10000) {
                *o++ = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                *o++ = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                *o++ = static_cast<char16_t>(c);
            }
            i += length;
        }
        out.resize(static_cast<std::size_t>(o - out.data()));
        return out;
    }

    std::string Encode(std::u16string_view text) const override { return EncodeAll(text, false); }

protected:
    std::string EncodeLiterally(std::u16string_view text) const override { return EncodeAll(text, true); }

private:
    static std::string EncodeAll(std::u16string_view text, bool literal)
    {
        return EncodeExactly(text, [literal](std::u16string_view t, auto& put) {
            EncodeUnits(
                t, literal,
                [](char32_t c, auto& out) {
                    if (c < 0x80) {
                        out(static_cast<char>(c));
                    } else if (c < 0x800) {
                        out(static_cast<char>(0xC0 | c >> 6));
                        out(static_cast<char>(0x80 | (c & 0x3F)));
                    } else if (c < 0x10000) {
                        out(static_cast<char>(0xE0 | c >> 12));
                        out(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
                        out(static_cast<char>(0x80 | (c & 0x3F)));
                    } else {
                        out(static_cast<char>(0xF0 | c >> 18));
                        out(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
                        out(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
                        out(static_cast<char>(0x80 | (c & 0x3F)));
                    }
                },
                put);
        });
    }
};

}  // namespace

std::u16string TextCodec::DecodeName(std::string_view bytes) const
{
    const std::u16string decoded = Decode(bytes);
    std::u16string out;
    out.reserve(decoded.size() + 8);
    // Decode leaves only TAB and the CR LF it joins as control characters; the rest are marks already.
    for (const char16_t u : decoded) {
        if (u == u'\n') {
            out += Mark('\r');
            out += Mark('\n');
        } else if (u == u'\t') {
            out += Mark('\t');
        } else {
            out += u;
        }
    }
    return out;
}

std::optional<std::string> TextCodec::EncodeName(std::u16string_view text) const
{
    // A character the code page lacks comes out as '?'; no code page we read puts 0x3F inside a
    // character of several bytes, so more '?' than the text asked for means a character was lost.
    std::size_t questionMarks = 0;
    for (const char16_t u : text) {
        if (u == 0 || u == kMarkBase)
            return std::nullopt;
        if (u == u'?' || u == Mark('?'))
            ++questionMarks;
    }
    std::string bytes = EncodeLiterally(text);
    if (static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '?')) != questionMarks)
        return std::nullopt;
    return bytes;
}

std::unique_ptr<TextCodec> TextCodec::ForCharset(std::string_view charsetName)
{
    if (CanonicalCharsetName(charsetName) == "UTF8")
        return std::make_unique<Utf8Codec>();
    const std::unique_ptr<CharsetConverter> converter = CharsetConverter::Open(charsetName);
    return std::make_unique<TableCodec>(LeadByteTable::ForCharset(charsetName), converter.get());
}

const TextCodec& TextCodec::System()
{
    static const std::unique_ptr<TextCodec> codec = ForCharset(CodePageName());
    return *codec;
}

std::string FromUtf8(std::string_view utf8)
{
    static const auto utf8Codec = TextCodec::ForCharset("UTF-8");
    return TextCodec::System().Encode(utf8Codec->Decode(utf8));
}

}  // namespace kestrane::os

namespace kestrane {

std::string ProgramText(const char* utf8Format, const std::string& argument)
{
    std::string text = os::FromUtf8(utf8Format);
    const auto at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, argument);
    return text;
}

}  // namespace kestrane::os
