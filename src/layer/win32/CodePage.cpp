#include "layer/CodePage.hpp"

#include <windows.h>

#include <string>

namespace kestrane::os {

// The system's ANSI code page, named as the rest of the program names character sets: 65001 is
// UTF-8, every other one "CP" and its number (CP932 is Shift-JIS).
const std::string& CodePageName()
{
    static const std::string name = [] {
        const UINT acp = GetACP();
        return acp == CP_UTF8 ? std::string("UTF-8") : "CP" + std::to_string(acp);
    }();
    return name;
}

const LeadByteTable& CodePageLeadBytes()
{
    static const LeadByteTable table = LeadByteTable::ForCharset(CodePageName());
    return table;
}

}  // namespace kestrane::os
