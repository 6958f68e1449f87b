#pragma once
// Private to the Win32 backend: glyph metrics of a GDI font, for the text window.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <unordered_map>

#include "layer/text/GlyphMetrics.hpp"

namespace kestrane::win32 {

// Measures a font's characters one by one, as the text window draws them (each cell at the
// position the layout gives it), and makes the smaller font marks are drawn in. Keeps a screen
// compatible DC of its own; the font stays the caller's.
class GdiMetrics final : public text::GlyphMetrics {
public:
    GdiMetrics();
    ~GdiMetrics() override;
    GdiMetrics(const GdiMetrics&) = delete;
    GdiMetrics& operator=(const GdiMetrics&) = delete;

    // The font to measure; it must live until the next call or the metrics' end.
    void SetFont(HFONT font);
    HFONT Font() const { return font_; }
    // The marks' font (the text's own when a smaller one could not be made).
    HFONT MarkFont() const { return markFont_ ? markFont_ : font_; }
    // The width of a string drawn in the font as one run (the input method's composition).
    int TextWidth(const wchar_t* text, int size) const;

    double CharWidth(char32_t c) const override;
    double MarkWidth() const override { return markWidth_; }
    double TabWidth() const override { return 8 * averageWidth_; }
    double AverageWidth() const override { return averageWidth_; }
    int RowHeight() const override { return rowHeight_; }
    int Ascent() const override { return ascent_; }

private:
    HDC dc_;
    HGDIOBJ originalFont_;
    HFONT font_ = nullptr;
    HFONT markFont_ = nullptr;
    double markWidth_ = 1;
    double averageWidth_ = 1;
    int rowHeight_ = 1;
    int ascent_ = 0;
};

}  // namespace kestrane::win32
