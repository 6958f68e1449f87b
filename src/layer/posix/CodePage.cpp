/*
 * Finds the locale's charset name once, and the lead-byte table built from it, and caches both for
 * the life of the process.
 */
#include "layer/CodePage.hpp"

#include <langinfo.h>

#include <clocale>
#include <string>

namespace kestrane::os {

const std::string& CodePageName()
{
    static const std::string name = [] {
        std::setlocale(LC_ALL, "");
        const char* cs = nl_langinfo(CODESET);
        // Falls back to that name when nl_langinfo gives null or empty.
        return std::string(cs && *cs ? cs : "ANSI_X3.4-1968");
    }();
    return name;
}

const LeadByteTable& CodePageLeadBytes()
{
    static const LeadByteTable table = LeadByteTable::ForCharset(CodePageName());
    return table;
}

}  // namespace kestrane::os
