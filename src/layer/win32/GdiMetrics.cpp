/*
 * Measures characters and strings in one font through a memory DC that each object creates and
 * deletes itself. SetFont selects the font and takes row height, ascent and average width from its
 * text metrics. It also makes a smaller mark font, whose widest hex digit sets the mark width.
 * Finally it selects the measured font again, which CharWidth and TextWidth rely on.
 */
#include "layer/win32/GdiMetrics.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace kestrane::win32 {

GdiMetrics::GdiMetrics() : dc_(CreateCompatibleDC(nullptr)), originalFont_(GetCurrentObject(dc_, OBJ_FONT))
{
    SetFont(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
}

GdiMetrics::~GdiMetrics()
{
    SelectObject(dc_, originalFont_);
    if (markFont_)
        DeleteObject(markFont_);
    DeleteDC(dc_);
}

void GdiMetrics::SetFont(HFONT font)
{
    font_ = font;
    SelectObject(dc_, font_);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc_, &tm);
    rowHeight_ = std::max(1, static_cast<int>(tm.tmHeight + tm.tmExternalLeading));
    ascent_ = static_cast<int>(tm.tmAscent);
    // The font is already selected here, so this fallback measures this font.
    averageWidth_ = tm.tmAveCharWidth > 0 ? tm.tmAveCharWidth : CharWidth(U'x');
    averageWidth_ = std::max(averageWidth_, 1.0);

    // Marks: the same face at a little over half the row's height.
    LOGFONTW lf{};
    GetObjectW(font_, sizeof lf, &lf);
    // A negative height asks for character height. A 20-pixel row gives -11; an 8-pixel row gives
    // 4, which is raised to -6.
    lf.lfHeight = -std::max(6, rowHeight_ * 11 / 20);
    lf.lfWidth = 0;
    lf.lfWeight = FW_NORMAL;
    lf.lfItalic = FALSE;
    lf.lfUnderline = FALSE;
    lf.lfStrikeOut = FALSE;
    if (markFont_)
        DeleteObject(markFont_);
    markFont_ = CreateFontIndirectW(&lf);
    SelectObject(dc_, markFont_ ? markFont_ : font_);
    double digit = 0;
    for (wchar_t c : std::wstring_view(L"0123456789ABCDEF")) {
        SIZE size{};
        GetTextExtentPoint32W(dc_, &c, 1, &size);
        digit = std::max(digit, static_cast<double>(size.cx));
    }
    // Leaves room for two digits plus 4 pixels: a widest digit of 6.3 gives ceil(16.6) = 17.
    markWidth_ = std::ceil(2 * digit + 4);
    SelectObject(dc_, font_);
}

int GdiMetrics::TextWidth(const wchar_t* text, int size) const
{
    SIZE extent{};
    if (size > 0)
        GetTextExtentPoint32W(dc_, text, size, &extent);
    return static_cast<int>(extent.cx);
}

double GdiMetrics::CharWidth(char32_t c) const
{
    if (c < 0x10000) {
        const auto u = static_cast<UINT>(c);
        ABCFLOAT abc{};
        if (GetCharABCWidthsFloatW(dc_, u, u, &abc))
            return std::max(0.0, static_cast<double>(abc.abcfA + abc.abcfB + abc.abcfC));
        const auto w = static_cast<wchar_t>(c);
        return TextWidth(&w, 1);
    }
    // Beyond the basic plane GDI measures the surrogate pair as one string.
    const wchar_t pair[2] = {static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)),
                             static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
    // For U+1F600 the pair is D83D, DE00.
    return TextWidth(pair, 2);
}

}  // namespace kestrane::win32
