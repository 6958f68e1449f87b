/*
 * Draws the text window into an off-screen bitmap and copies it to the target in one BitBlt. Paint
 * prepares the back buffer, font and background, then has the editor call back once per laid-out
 * row. DrawRow fills selection backgrounds, draws runs of plain characters at the layout's
 * positions and draws undecodable bytes as boxed hex digits, and DrawPreedit draws the composition
 * over the row holding the caret. The back bitmap is kept between calls and only ever grows.
 */
#include "layer/win32/TextWindowImpl.hpp"

#include <algorithm>
#include <cmath>

// The text window's painting: the rows the model lays out, the selection, the marks for bytes that
// do not decode, and what the input method composes.

namespace kestrane::win32 {

using namespace textwindow;

namespace {

// Characters that only steer other characters; they are not drawn.
bool FormatChar(char32_t c)
{
    // Ranges are inclusive; any such cell ends a text run in DrawRow and is not drawn.
    return c == 0xAD || c == 0x61C || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

COLORREF Blend(COLORREF a, COLORREF b)
{
    // Averages each channel, so black and white give grey 127.
    return RGB((GetRValue(a) + GetRValue(b)) / 2, (GetGValue(a) + GetGValue(b)) / 2, (GetBValue(a) + GetBValue(b)) / 2);
}

void Fill(HDC dc, int left, int top, int right, int bottom, COLORREF colour)
{
    if (right <= left || bottom <= top)
        return;
    const RECT r{left, top, right, bottom};
    SetBkColor(dc, colour);
    // ETO_OPAQUE with no text only fills the rectangle with the background colour; empty or
    // inverted rectangles returned above.
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
}

}  // namespace

// Painting.

void TextWindow::Impl::Paint(HDC target, const RECT& area)
{
    // Only right and bottom are used, so the area is taken as starting at 0,0.
    const int width = area.right, height = area.bottom;
    if (width <= 0 || height <= 0)
        return;
    // Drawn aside and copied at once, so that nothing flickers.
    HDC dc = CreateCompatibleDC(target);
    // The bitmap is replaced only when too small, taking the larger size in each dimension:
    // 800x600 then 1000x400 gives 1000x600.
    if (!backBitmap || backSize.cx < width || backSize.cy < height) {
        if (backBitmap)
            DeleteObject(backBitmap);
        backSize = {std::max<LONG>(width, backSize.cx), std::max<LONG>(height, backSize.cy)};
        backBitmap = CreateCompatibleBitmap(target, backSize.cx, backSize.cy);
    }
    // If the memory DC or bitmap cannot be made, painting goes straight to the target.
    if (!dc || !backBitmap) {
        if (dc)
            DeleteDC(dc);
        dc = target;
    }
    HGDIOBJ oldBitmap = dc != target ? SelectObject(dc, backBitmap) : nullptr;
    HGDIOBJ oldFont = SelectObject(dc, metrics.Font());
    Fill(dc, 0, 0, width, height, GetSysColor(COLOR_WINDOW));
    // Transparent text lets the selection fills drawn first show through; baseline alignment pairs
    // with the y + Ascent used when drawing.
    SetBkMode(dc, TRANSPARENT);
    SetTextAlign(dc, TA_BASELINE | TA_LEFT | TA_NOUPDATECP);
    editor.PaintRows([&](const text::TextEditor::PaintRow& row) {
        DrawRow(dc, row);
        // The preedit is drawn right after the row holding the caret, over that row's text.
        if (row.caretX && !editor.Preedit().empty())
            DrawPreedit(dc, *row.caretX, row.y);
    });
    SelectObject(dc, oldFont);
    if (dc != target) {
        BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
        SelectObject(dc, oldBitmap);
        DeleteDC(dc);
    }
}

void TextWindow::Impl::DrawRow(HDC dc, const text::TextEditor::PaintRow& paintRow)
{
    const text::ShapedRow& row = paintRow.shaped;
    const int y = paintRow.y;
    const double x0 = editor.TextLeft();
    const int rh = editor.RowHeight();
    // Layout x values are doubles relative to the text's left edge and are rounded once after
    // adding TextLeft; widths are differences of rounded edges, so neighbouring cells neither
    // overlap nor leave gaps.
    const auto px = [&](double x) { return static_cast<int>(std::lround(x0 + x)); };
    // The selection shows only while the window has the focus.
    std::size_t selFrom = editor.SelectionStart(), selTo = editor.SelectionEnd();
    // Zeroing both ends makes an empty range, so selected is false for every cell.
    if (!focused)
        selFrom = selTo = 0;
    const auto selected = [&](const text::Cell& c) { return c.offset >= selFrom && c.offset < selTo; };
    const COLORREF selBack = GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF selInk = GetSysColor(COLOR_HIGHLIGHTTEXT);
    const COLORREF ink = GetSysColor(COLOR_WINDOWTEXT);

    for (const text::Cell& c : row.cells)
        if (selected(c))
            Fill(dc, px(c.x), y, px(c.x + c.width), y + rh, selBack);
    // A selected line break shows as a little selected space after the paragraph.
    if (focused && paintRow.lineBreakSelected)
        Fill(dc, px(row.width), y, px(row.width + editor.SpaceWidth()), y + rh, selBack);

    // Characters go in runs, each cell where the layout put it; marks, tabs and format characters
    // end a run.
    const auto plain = [](const text::Cell& c) { return !c.mark && c.ch != '\t' && !FormatChar(c.ch); };
    // dx holds one advance per UTF-16 unit, the cell's width on its first unit and 0 on the rest:
    // a two-unit cell 14 wide gives 14, 0.
    std::vector<INT> dx;
    for (std::size_t i = 0; i < row.cells.size();) {
        const text::Cell& first = row.cells[i];
        if (!plain(first)) {
            ++i;
            continue;
        }
        const bool sel = selected(first);
        std::size_t j = i;
        dx.clear();
        // A run also ends where selection changes, since each run is drawn in one colour.
        for (; j < row.cells.size() && plain(row.cells[j]) && selected(row.cells[j]) == sel; ++j) {
            const text::Cell& c = row.cells[j];
            dx.push_back(px(c.x + c.width) - px(c.x));
            for (unsigned k = 1; k < c.units; ++k)
                dx.push_back(0);
        }
        const text::Cell& lastCell = row.cells[j - 1];
        // Counts UTF-16 units from the first cell's text index to the end of the last cell.
        const UINT units = lastCell.index + lastCell.units - first.index;
        SetTextColor(dc, sel ? selInk : ink);
        ExtTextOutW(dc, px(first.x), y + editor.Ascent(), 0, nullptr, Wide(row.text.data() + first.index), units,
                    dx.data());
        i = j;
    }

    bool markFont = false;
    for (const text::Cell& c : row.cells) {
        if (!c.mark)
            continue;
        // The mark font and top alignment are selected once, before the first mark, and restored
        // after the loop only when changed.
        if (!markFont) {
            SelectObject(dc, metrics.MarkFont());
            SetTextAlign(dc, TA_TOP | TA_LEFT | TA_NOUPDATECP);
            markFont = true;
        }
        const bool sel = selected(c);
        const COLORREF markInk = sel ? selInk : ink;
        // The box is inset 1 pixel sideways and 2 vertically, framed in a colour halfway between
        // ink and background.
        RECT box{px(c.x) + 1, y + 2, px(c.x + c.width) - 1, y + rh - 2};
        HBRUSH frame = CreateSolidBrush(Blend(markInk, sel ? selBack : GetSysColor(COLOR_WINDOW)));
        FrameRect(dc, &box, frame);
        DeleteObject(frame);
        const wchar_t digits[] = L"0123456789ABCDEF";
        // Shows the low 8 bits of ch as two hex digits, 0xE9 becoming E9.
        const wchar_t hex[2] = {digits[(c.ch >> 4) & 0xF], digits[c.ch & 0xF]};
        SetTextColor(dc, markInk);
        DrawTextW(dc, hex, 2, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
    }
    if (markFont) {
        SelectObject(dc, metrics.Font());
        SetTextAlign(dc, TA_BASELINE | TA_LEFT | TA_NOUPDATECP);
    }
}

// What the input method composes stands at the caret, underlined, until committed.
void TextWindow::Impl::DrawPreedit(HDC dc, double x, int y)
{
    const std::u16string& text = editor.Preedit();
    const int left = static_cast<int>(std::lround(x));
    // The background under the whole measured width is cleared first, hiding the row's own text,
    // and a 1-pixel underline goes on the row's last pixel line.
    const int width = metrics.TextWidth(Wide(text.data()), static_cast<int>(text.size()));
    const int rh = editor.RowHeight();
    const COLORREF ink = GetSysColor(COLOR_WINDOWTEXT);
    Fill(dc, left, y, left + width, y + rh, GetSysColor(COLOR_WINDOW));
    SetTextColor(dc, ink);
    ExtTextOutW(dc, left, y + editor.Ascent(), 0, nullptr, Wide(text.data()), static_cast<UINT>(text.size()), nullptr);
    Fill(dc, left, y + rh - 1, left + width, y + rh, ink);
}

}  // namespace kestrane::win32
