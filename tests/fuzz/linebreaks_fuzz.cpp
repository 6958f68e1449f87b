// Compares the text TextBuilder makes of a document with a byte-at-a-time reference. The first
// input byte picks the code page (odd: Shift-JIS, even: one without lead bytes) and, in its upper
// bits, the size of the pieces the document is given in.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/TextBuilder.hpp"

namespace {

bool IsShiftJisLead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

std::string Reference(std::string_view in, bool shiftJis)
{
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        const unsigned char b = static_cast<unsigned char>(in[i]);
        if (shiftJis && IsShiftJisLead(b)) {
            out += in[i++];
            if (i < in.size())
                out += in[i++];
        } else if (b == '\n') {
            out += "\r\n";
            ++i;
        } else if (b == '\r') {
            out += "\r\n";
            ++i;
            if (i < in.size() && in[i] == '\n')
                ++i;
        } else {
            out += in[i++];
        }
    }
    return out.substr(0, out.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const kestrane::CharUnits shiftJis = kestrane::CharUnits::ForCharset("SHIFT_JIS");
    static const kestrane::CharUnits none = kestrane::CharUnits::ForCharset("UTF-8");
    const bool sjis = data[0] & 1;
    const std::size_t piece = (data[0] >> 1) + 1;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    kestrane::TextBuilder builder(sjis ? shiftJis : none, in.size());
    for (std::size_t at = 0; at < in.size(); at += piece)
        builder.Append(in.substr(at, piece));
    if (std::move(builder).Finish().Bytes() != Reference(in, sjis))
        std::abort();
    return 0;
}
