// The code page is the system's ANSI code page; its lead bytes and its converter agree with the
// system's own answers. CTest runs these under a Japanese locale and under C.UTF-8, from which Wine
// takes the code page.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "TestHex.hpp"
#include "core/CodePage.hpp"
#include "layer/CharsetConverter.hpp"
#include "layer/CodePage.hpp"
#include "layer/Exceptions.hpp"

using namespace kestrane;

namespace {

std::string LeadBytesOf(const LeadByteTable& table)
{
    std::string out;
    for (int b = 0; b < 256; ++b)
        out += table.IsLeadByte(static_cast<unsigned char>(b)) ? '1' : '0';
    return out;
}

std::string SystemLeadBytes(UINT codePage)
{
    std::string out;
    for (int b = 0; b < 256; ++b)
        out += IsDBCSLeadByteEx(codePage, static_cast<BYTE>(b)) ? '1' : '0';
    return out;
}

}  // namespace

TEST(CodePage, IsTheSystemsAnsiCodePage)
{
    const UINT acp = GetACP();
    EXPECT_EQ(os::CodePageName(), acp == CP_UTF8 ? std::string("UTF-8") : "CP" + std::to_string(acp));
    EXPECT_EQ(LeadBytesOf(os::CodePageLeadBytes()), SystemLeadBytes(acp)) << "code page " << acp;
}

TEST(CodePage, LeadByteTablesAgreeWithTheSystem)
{
    for (const UINT codePage : {932u, 936u, 949u, 950u, 874u, 1250u, 1251u, 1252u, 1253u, 20127u, 28591u}) {
        if (!IsValidCodePage(codePage))
            continue;
        EXPECT_EQ(LeadBytesOf(LeadByteTable::ForCharset("CP" + std::to_string(codePage))), SystemLeadBytes(codePage))
            << "code page " << codePage;
    }
}

// Under a Japanese locale Wine's code page is 932, so the program's texts meet documents in Shift-JIS.
TEST(CodePage, JapaneseLocaleGivesShiftJis)
{
    const char* locale = std::getenv("LC_ALL");
    if (!locale || std::string(locale).rfind("ja_JP", 0) != 0)
        GTEST_SKIP() << "needs a Japanese LC_ALL";
    EXPECT_TRUE(IsShiftJisCharset(os::CodePageName())) << os::CodePageName();
    EXPECT_EQ(Hex(ProgramText(Msg::FOpenError, "C:\\\x82\xA0")),
              Hex("\x83\x74\x83\x40\x83\x43\x83\x8B C:\\\x82\xA0 \x82\xCD\x8A\x4A\x82\xAF\x82\xDC\x82\xB9\x82\xF1"));
}

// Whole conversions or none: no best-fit look-alike, no default character, no invalid sequence.
TEST(CharsetConverter, ConvertsExactlyOrNotAtAll)
{
    const auto sjis = os::CharsetConverter::Open("SHIFT_JIS");
    const auto latin = os::CharsetConverter::Open("CP1252");
    ASSERT_TRUE(sjis && latin);
    EXPECT_EQ(sjis->ToUtf16("a\x82\xA0\x83\x5C"), u"aあソ");
    EXPECT_EQ(Hex(sjis->FromUtf16(u"aあソ\\~")), Hex("a\x82\xA0\x83\x5C\\~"));
    EXPECT_EQ(sjis->ToUtf16("\x82\x20"), u"") << "a lead byte without its trail byte";
    EXPECT_EQ(sjis->FromUtf16(u"é"), "") << "no best fit to e";
    EXPECT_EQ(latin->ToUtf16("\x80\xE9"), u"€é");
    EXPECT_EQ(latin->FromUtf16(u"ā"), "") << "no best fit to a";
    EXPECT_EQ(latin->FromUtf16(u"日"), "") << "no default character";
    EXPECT_EQ(os::CharsetConverter::Open("NO-SUCH-CHARSET"), nullptr);
}
