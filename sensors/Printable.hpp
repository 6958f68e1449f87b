#pragma once
// Text as a terminal would show it safely, for the sensor listings: control characters (C0, DEL and C1)
// and bytes that are not UTF-8 escaped visibly (\e, \r, \x7f, \xff), a backslash doubled. Device names
// come from drivers and firmware, and a name holding an escape sequence could rewrite the terminal.
#include <string>

namespace kestrane::sensorlib {

inline std::string Printable(const std::string& text)
{
    std::string out;
    const auto hex = [&out](unsigned char c) {
        static const char digits[] = "0123456789abcdef";
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 15];
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == 0x1b) {
            out += "\\e";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            hex(c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // A whole UTF-8 sequence stays (names may be in any script), unless it encodes a C1 control;
            // anything else is escaped byte by byte.
            const int length = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 && c < 0xf0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
            bool whole = length > 0 && i + length <= text.size();
            for (int k = 1; whole && k < length; ++k)
                whole = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
            if (whole && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0)
                whole = false;  // U+0080..U+009F
            if (whole) {
                out.append(text, i, length);
                i += length - 1;
            } else {
                hex(c);
            }
        }
    }
    return out;
}

}  // namespace kestrane::sensorlib
