#include "layer/win32/TextWindow.hpp"

#include <imm.h>
#include <windowsx.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "layer/Forms.hpp"
#include "layer/win32/GdiMetrics.hpp"

namespace kestrane::win32 {

namespace {

using Unit = text::TextEditor::Unit;
using Direction = text::TextEditor::Direction;

constexpr const wchar_t* kClassName = L"KestraneTextWindow";
constexpr UINT_PTR kLayoutTimer = 1;
constexpr UINT_PTR kAutoScrollTimer = 2;
constexpr UINT kAutoScrollPeriod = 50;
// Scroll bar positions are ints: beyond this many rows the vertical bar counts in steps of several.
constexpr std::uint64_t kScrollUnits = 0x3FFFFFFF;

const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

bool Control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Characters that only steer other characters; they are not drawn.
bool FormatChar(char32_t c)
{
    return c == 0xAD || c == 0x61C || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

bool KeyDown(int key) { return GetKeyState(key) < 0; }

COLORREF Blend(COLORREF a, COLORREF b)
{
    return RGB((GetRValue(a) + GetRValue(b)) / 2, (GetGValue(a) + GetGValue(b)) / 2, (GetBValue(a) + GetBValue(b)) / 2);
}

void Fill(HDC dc, int left, int top, int right, int bottom, COLORREF colour)
{
    if (right <= left || bottom <= top)
        return;
    const RECT r{left, top, right, bottom};
    SetBkColor(dc, colour);
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
}

// The clipboard, held open while it lives. One that another program keeps open past a moment
// raises EClipboardException: the user is told, and the text stays as it was.
class Clipboard {
public:
    explicit Clipboard(HWND owner)
    {
        // Another program may hold it for a moment.
        bool open = false;
        for (int i = 0; i < 10 && !open; ++i) {
            open = OpenClipboard(owner);
            if (!open)
                Sleep(5);
        }
        if (!open)
            throw EClipboardException(ProgramText(Msg::ClipboardOpenError));
    }
    ~Clipboard() { CloseClipboard(); }
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;
};

UINT BytesFormat()
{
    static const UINT format = RegisterClipboardFormatA(text::TextEditor::kBytesFormat);
    return format;
}

// Our bytes on the clipboard follow their count, as a block may be larger than asked for.
using BytesHeader = std::uint64_t;

HGLOBAL GlobalCopy(const void* data, std::size_t size, const void* tail = nullptr, std::size_t tailSize = 0)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size + tailSize);
    if (!memory)
        return nullptr;
    auto* p = static_cast<char*>(GlobalLock(memory));
    if (!p) {
        GlobalFree(memory);
        return nullptr;
    }
    if (size)
        std::memcpy(p, data, size);
    if (tailSize)
        std::memcpy(p + size, tail, tailSize);
    GlobalUnlock(memory);
    return memory;
}

// False when the clipboard could not take the text.
bool ToClipboard(HWND owner, const text::TextEditor::ClipboardData& data)
{
    const Clipboard clipboard(owner);
    if (!EmptyClipboard())
        return false;
    std::u16string text = data.text;
    text.push_back(u'\0');
    HGLOBAL textMemory = GlobalCopy(text.data(), text.size() * sizeof(char16_t));
    if (!textMemory || !SetClipboardData(CF_UNICODETEXT, textMemory)) {
        if (textMemory)
            GlobalFree(textMemory);
        return false;
    }
    const BytesHeader header = data.bytes.size();
    HGLOBAL bytesMemory = GlobalCopy(&header, sizeof header, data.bytes.data(), data.bytes.size());
    if (bytesMemory && !SetClipboardData(BytesFormat(), bytesMemory))
        GlobalFree(bytesMemory);
    return true;
}

struct ClipboardText {
    std::u16string text;
    std::optional<std::string> bytes;
};

std::optional<ClipboardText> FromClipboard(HWND owner)
{
    const Clipboard clipboard(owner);
    HANDLE textHandle = GetClipboardData(CF_UNICODETEXT);
    if (!textHandle)
        return std::nullopt;
    ClipboardText result;
    if (HANDLE bytesHandle = GetClipboardData(BytesFormat())) {
        const std::size_t size = GlobalSize(bytesHandle);
        if (const auto* p = static_cast<const char*>(GlobalLock(bytesHandle))) {
            BytesHeader header = 0;
            if (size >= sizeof header) {
                std::memcpy(&header, p, sizeof header);
                if (header <= size - sizeof header)
                    result.bytes.emplace(p + sizeof header, static_cast<std::size_t>(header));
            }
            GlobalUnlock(bytesHandle);
        }
    }
    const std::size_t capacity = GlobalSize(textHandle) / sizeof(char16_t);
    if (const auto* p = static_cast<const char16_t*>(GlobalLock(textHandle))) {
        result.text.assign(p, std::find(p, p + capacity, u'\0'));
        GlobalUnlock(textHandle);
    }
    return result;
}

}  // namespace

struct TextWindow::Impl final : private text::TextEditor::Client {
    Impl() : editor(*this, metrics) {}
    ~Impl() override
    {
        if (backBitmap)
            DeleteObject(backBitmap);
        metrics.SetFont(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
        if (font)
            DeleteObject(font);
    }

    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);

    // What the model asks of the view.
    void Invalidate() override;
    void ScrollBarsChanged() override { barsDirty = true; }
    void CaretMoved() override { caretDirty = true; }
    void CaretRectChanged() override { caretDirty = true; }
    void TextChanged() override {}
    void LayoutPending() override;
    void EditRefused() override { MessageBeep(MB_OK); }

    // Brings the scroll bars and the caret up to the model, once a message is handled.
    void Flush();
    void SetScrollBar(int bar, int max, int page, int pos);
    std::uint64_t RowScale() const;
    void UpdateCaret();
    void MakeCaret();
    void ApplyScrollBarStyles();
    void SetFontNow(HFONT newFont);

    void Paint(HDC target, const RECT& area);
    void DrawRow(HDC dc, const text::TextEditor::PaintRow& row);
    void DrawPreedit(HDC dc, double x, int y);

    bool Key(WPARAM key);
    void Char(wchar_t c);
    void Copy();
    void Cut();
    void Paste();
    void VerticalScroll(int request);
    void HorizontalScroll(int request);
    void Wheel(int delta, bool horizontal);
    void Composition(LPARAM flags);
    void ContextMenu(int x, int y);

    GdiMetrics metrics;
    text::TextEditor editor;
    HWND hwnd = nullptr;
    HFONT font = nullptr;  // ours to delete
    RECT bounds{0, 0, 0, 0};
    bool horizontalBar = true;
    bool verticalBar = true;
    bool redraw = true;
    bool focused = false;
    bool selecting = false;
    bool layingOut = false;
    bool autoScrolling = false;
    bool barsDirty = false;
    bool caretDirty = false;
    bool caretMade = false;
    bool thumbTracking = false;  // the vertical bar's thumb is being dragged
    // What each bar was last set to.
    struct BarState {
        int max = 0, page = 0, pos = 0;
        bool set = false;
    };
    BarState verticalShown;
    BarState horizontalShown;
    POINT dragPoint{0, 0};
    wchar_t highSurrogate = 0;
    int wheelRest = 0;
    int hWheelRest = 0;
    HBITMAP backBitmap = nullptr;
    SIZE backSize{0, 0};
};

// What the model asks of the view.

void TextWindow::Impl::Invalidate()
{
    caretDirty = true;
    if (hwnd && redraw)
        InvalidateRect(hwnd, nullptr, FALSE);
}

void TextWindow::Impl::LayoutPending()
{
    // A timer's message comes only when no other waits, so typing goes on between slices.
    if (hwnd && !layingOut && SetTimer(hwnd, kLayoutTimer, USER_TIMER_MINIMUM, nullptr))
        layingOut = true;
}

void TextWindow::Impl::Flush()
{
    if (!hwnd)
        return;
    if (barsDirty) {
        const text::TextEditor::ScrollBars bars = editor.ScrollBarPositions();
        // A thumb being dragged stays under the pointer; the bar catches up once it is let go.
        barsDirty = thumbTracking;
        if (verticalBar && !thumbTracking) {
            const std::uint64_t scale = RowScale();
            const auto page = static_cast<int>(std::max<std::uint64_t>(1, bars.rowsPage / scale));
            SetScrollBar(SB_VERT, static_cast<int>(bars.rowsMax / scale) + page - 1, page,
                         static_cast<int>(bars.row / scale));
        }
        if (horizontalBar)
            SetScrollBar(SB_HORZ, bars.xMax > 0 ? bars.xMax + bars.xPage - 1 : 0, bars.xMax > 0 ? bars.xPage : 0,
                         bars.x);
    }
    if (caretDirty) {
        caretDirty = false;
        UpdateCaret();
    }
}

// Win32 bars count the page within their range; the model's maximum is the last position.
// Setting a bar redraws it at once, even unchanged, which is slow under Wine: only changes go.
void TextWindow::Impl::SetScrollBar(int bar, int max, int page, int pos)
{
    BarState& shown = bar == SB_VERT ? verticalShown : horizontalShown;
    const BarState wanted{max, page, pos, true};
    if (shown.max == wanted.max && shown.page == wanted.page && shown.pos == wanted.pos && shown.set)
        return;
    shown = wanted;
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    // A bar that came and went with the rows would change the width the rows wrap at.
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    info.nMin = 0;
    info.nMax = max;
    info.nPage = static_cast<UINT>(page);
    info.nPos = pos;
    SetScrollInfo(hwnd, bar, &info, redraw);
}

std::uint64_t TextWindow::Impl::RowScale() const
{
    const text::TextEditor::ScrollBars bars = editor.ScrollBarPositions();
    const std::uint64_t total = bars.rowsMax + bars.rowsPage;
    return total > kScrollUnits ? total / kScrollUnits + 1 : 1;
}

void TextWindow::Impl::MakeCaret()
{
    if (!focused)
        return;
    if (caretMade)
        DestroyCaret();
    DWORD width = 1;
    SystemParametersInfoW(SPI_GETCARETWIDTH, 0, &width, 0);
    caretMade = CreateCaret(hwnd, nullptr, static_cast<int>(std::max<DWORD>(1, width)), editor.RowHeight());
    caretDirty = true;
    if (caretMade)
        ShowCaret(hwnd);
}

// The system caret blinks by itself; it stands at the model's caret, or inside what the input
// method composes. The input method's windows follow it.
void TextWindow::Impl::UpdateCaret()
{
    if (!focused)
        return;
    const text::TextEditor::Rect r = editor.CaretRect();
    int x = r.x;
    const std::u16string& preedit = editor.Preedit();
    if (!preedit.empty())
        x += metrics.TextWidth(Wide(preedit.data()), static_cast<int>(editor.PreeditCursor()));
    // Far outside the window the caret would wrap around 16-bit coordinates somewhere.
    const int y = std::clamp(r.y, -0x4000, 0x4000);
    x = std::clamp(x, -0x4000, 0x4000);
    if (caretMade)
        SetCaretPos(x, y);
    if (HIMC imc = ImmGetContext(hwnd)) {
        COMPOSITIONFORM composition{};
        composition.dwStyle = CFS_POINT;
        composition.ptCurrentPos = {x, y};
        ImmSetCompositionWindow(imc, &composition);
        CANDIDATEFORM candidate{};
        candidate.dwIndex = 0;
        candidate.dwStyle = CFS_EXCLUDE;
        candidate.ptCurrentPos = {x, y + r.height};
        candidate.rcArea = {x, y, x + 1, y + r.height};
        ImmSetCandidateWindow(imc, &candidate);
        ImmReleaseContext(hwnd, imc);
    }
}

void TextWindow::Impl::ApplyScrollBarStyles()
{
    if (!hwnd)
        return;
    ShowScrollBar(hwnd, SB_HORZ, horizontalBar);
    ShowScrollBar(hwnd, SB_VERT, verticalBar);
    verticalShown.set = horizontalShown.set = false;
    barsDirty = true;
}

void TextWindow::Impl::SetFontNow(HFONT newFont)
{
    metrics.SetFont(newFont ? newFont : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    if (font && font != newFont)
        DeleteObject(font);
    font = newFont;
    editor.MetricsChanged();
    MakeCaret();
}

// Painting.

void TextWindow::Impl::Paint(HDC target, const RECT& area)
{
    const int width = area.right, height = area.bottom;
    if (width <= 0 || height <= 0)
        return;
    // Drawn aside and copied at once, so that nothing flickers.
    HDC dc = CreateCompatibleDC(target);
    if (!backBitmap || backSize.cx < width || backSize.cy < height) {
        if (backBitmap)
            DeleteObject(backBitmap);
        backSize = {std::max<LONG>(width, backSize.cx), std::max<LONG>(height, backSize.cy)};
        backBitmap = CreateCompatibleBitmap(target, backSize.cx, backSize.cy);
    }
    if (!dc || !backBitmap) {
        if (dc)
            DeleteDC(dc);
        dc = target;
    }
    HGDIOBJ oldBitmap = dc != target ? SelectObject(dc, backBitmap) : nullptr;
    HGDIOBJ oldFont = SelectObject(dc, metrics.Font());
    Fill(dc, 0, 0, width, height, GetSysColor(COLOR_WINDOW));
    SetBkMode(dc, TRANSPARENT);
    SetTextAlign(dc, TA_BASELINE | TA_LEFT | TA_NOUPDATECP);
    editor.PaintRows([&](const text::TextEditor::PaintRow& row) {
        DrawRow(dc, row);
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
    const auto px = [&](double x) { return static_cast<int>(std::lround(x0 + x)); };
    // The selection shows only while the window has the focus.
    std::size_t selFrom = editor.SelectionStart(), selTo = editor.SelectionEnd();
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
        for (; j < row.cells.size() && plain(row.cells[j]) && selected(row.cells[j]) == sel; ++j) {
            const text::Cell& c = row.cells[j];
            dx.push_back(px(c.x + c.width) - px(c.x));
            for (unsigned k = 1; k < c.units; ++k)
                dx.push_back(0);
        }
        const text::Cell& lastCell = row.cells[j - 1];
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
        if (!markFont) {
            SelectObject(dc, metrics.MarkFont());
            SetTextAlign(dc, TA_TOP | TA_LEFT | TA_NOUPDATECP);
            markFont = true;
        }
        const bool sel = selected(c);
        const COLORREF markInk = sel ? selInk : ink;
        RECT box{px(c.x) + 1, y + 2, px(c.x + c.width) - 1, y + rh - 2};
        HBRUSH frame = CreateSolidBrush(Blend(markInk, sel ? selBack : GetSysColor(COLOR_WINDOW)));
        FrameRect(dc, &box, frame);
        DeleteObject(frame);
        const wchar_t digits[] = L"0123456789ABCDEF";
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
    const int width = metrics.TextWidth(Wide(text.data()), static_cast<int>(text.size()));
    const int rh = editor.RowHeight();
    const COLORREF ink = GetSysColor(COLOR_WINDOWTEXT);
    Fill(dc, left, y, left + width, y + rh, GetSysColor(COLOR_WINDOW));
    SetTextColor(dc, ink);
    ExtTextOutW(dc, left, y + editor.Ascent(), 0, nullptr, Wide(text.data()), static_cast<UINT>(text.size()), nullptr);
    Fill(dc, left, y + rh - 1, left + width, y + rh, ink);
}

// Keys.

bool TextWindow::Impl::Key(WPARAM key)
{
    const bool shift = KeyDown(VK_SHIFT);
    const bool ctrl = KeyDown(VK_CONTROL);
    const bool alt = KeyDown(VK_MENU);
    const auto move = [&](Unit unit, Direction direction) { editor.MoveCaret(unit, direction, shift); };
    if (alt)
        return false;
    if (ctrl && !shift) {
        switch (key) {
        case 'A':
            editor.SelectAll();
            return true;
        case 'C':
        case VK_INSERT:
            Copy();
            return true;
        case 'X':
            Cut();
            return true;
        case 'V':
            Paste();
            return true;
        case 'Z':
            editor.Undo();
            return true;
        case 'Y':
            editor.Redo();
            return true;
        case VK_TAB:
            editor.Type(u"\t");
            return true;
        default:
            break;
        }
    }
    if (ctrl && shift && key == 'Z') {
        editor.Redo();
        return true;
    }
    if (shift && !ctrl && key == VK_DELETE) {
        Cut();
        return true;
    }
    if (shift && !ctrl && key == VK_INSERT) {
        Paste();
        return true;
    }
    switch (key) {
    case VK_LEFT:
        move(ctrl ? Unit::Word : Unit::Character, Direction::Backward);
        return true;
    case VK_RIGHT:
        move(ctrl ? Unit::Word : Unit::Character, Direction::Forward);
        return true;
    case VK_UP:
        move(Unit::Row, Direction::Backward);
        return true;
    case VK_DOWN:
        move(Unit::Row, Direction::Forward);
        return true;
    case VK_PRIOR:
        move(Unit::Page, Direction::Backward);
        return true;
    case VK_NEXT:
        move(Unit::Page, Direction::Forward);
        return true;
    case VK_HOME:
        move(ctrl ? Unit::Document : Unit::RowEdge, Direction::Backward);
        return true;
    case VK_END:
        move(ctrl ? Unit::Document : Unit::RowEdge, Direction::Forward);
        return true;
    case VK_BACK:
        editor.Backspace(ctrl ? Unit::Word : Unit::Character);
        return true;
    case VK_DELETE:
        editor.Delete(ctrl ? Unit::Word : Unit::Character);
        return true;
    case VK_RETURN:
        editor.Enter();
        return true;
    default:
        return false;
    }
}

// Typed characters; control characters (Enter, Tab, Backspace and Ctrl+letters among them) are
// keys, not text.
void TextWindow::Impl::Char(wchar_t c)
{
    if (c >= 0xD800 && c < 0xDC00) {
        highSurrogate = c;
        return;
    }
    if (c >= 0xDC00 && c < 0xE000) {
        if (highSurrogate) {
            const char16_t pair[2] = {static_cast<char16_t>(highSurrogate), static_cast<char16_t>(c)};
            highSurrogate = 0;
            editor.Type(std::u16string_view(pair, 2));
        }
        return;
    }
    highSurrogate = 0;
    if (!Control(c)) {
        const char16_t one = static_cast<char16_t>(c);
        editor.Type(std::u16string_view(&one, 1));
    }
}

// The clipboard.

void TextWindow::Impl::Copy()
{
    if (const auto data = editor.Copy())
        ToClipboard(hwnd, *data);
}

// The selection goes only once the clipboard holds it.
void TextWindow::Impl::Cut()
{
    if (const auto data = editor.Copy()) {
        if (ToClipboard(hwnd, *data))
            editor.Cut();
        else
            MessageBeep(MB_OK);
    }
}

void TextWindow::Impl::Paste()
{
    if (const auto clip = FromClipboard(hwnd)) {
        std::optional<std::string_view> bytes;
        if (clip->bytes)
            bytes = *clip->bytes;
        editor.Paste(clip->text, bytes);
    }
}

// Scrolling.

void TextWindow::Impl::VerticalScroll(int request)
{
    const text::TextEditor::ScrollBars bars = editor.ScrollBarPositions();
    const auto page = static_cast<std::int64_t>(bars.rowsPage);
    const auto by = [&](std::int64_t rows) {
        const std::int64_t row = std::max<std::int64_t>(0, static_cast<std::int64_t>(bars.row) + rows);
        editor.ScrollToRow(static_cast<std::uint64_t>(row), static_cast<std::uint64_t>(row) >= bars.rowsMax);
    };
    switch (request) {
    case SB_LINEUP:
        by(-1);
        break;
    case SB_LINEDOWN:
        by(1);
        break;
    case SB_PAGEUP:
        by(-page);
        break;
    case SB_PAGEDOWN:
        by(page);
        break;
    case SB_TOP:
        editor.ScrollToRow(0, false);
        break;
    case SB_BOTTOM:
        editor.ScrollToRow(bars.rowsMax, true);
        break;
    case SB_ENDSCROLL:
        thumbTracking = false;
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
        thumbTracking = request == SB_THUMBTRACK;
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_ALL;
        if (!GetScrollInfo(hwnd, SB_VERT, &info))
            return;
        const int last = info.nMax - static_cast<int>(std::max<UINT>(info.nPage, 1)) + 1;
        const int pos = request == SB_THUMBTRACK ? info.nTrackPos : info.nPos;
        editor.ScrollToRow(static_cast<std::uint64_t>(std::max(pos, 0)) * RowScale(), pos >= last && last > 0);
        break;
    }
    default:
        return;
    }
    barsDirty = true;
}

void TextWindow::Impl::HorizontalScroll(int request)
{
    const text::TextEditor::ScrollBars bars = editor.ScrollBarPositions();
    const int step = std::max(1, editor.RowHeight() / 2);
    int x = bars.x;
    switch (request) {
    case SB_LINELEFT:
        x -= step;
        break;
    case SB_LINERIGHT:
        x += step;
        break;
    case SB_PAGELEFT:
        x -= bars.xPage;
        break;
    case SB_PAGERIGHT:
        x += bars.xPage;
        break;
    case SB_LEFT:
        x = 0;
        break;
    case SB_RIGHT:
        x = bars.xMax;
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_ALL;
        if (!GetScrollInfo(hwnd, SB_HORZ, &info))
            return;
        x = request == SB_THUMBTRACK ? info.nTrackPos : info.nPos;
        break;
    }
    default:
        return;
    }
    editor.ScrollToX(std::clamp(x, 0, std::max(0, bars.xMax)));
    barsDirty = true;
}

void TextWindow::Impl::Wheel(int delta, bool horizontal)
{
    int& rest = horizontal ? hWheelRest : wheelRest;
    rest += delta;
    const int notches = rest / WHEEL_DELTA;
    if (notches == 0)
        return;
    rest -= notches * WHEEL_DELTA;
    const text::TextEditor::ScrollBars bars = editor.ScrollBarPositions();
    if (horizontal) {
        editor.ScrollToX(std::clamp(bars.x + notches * 3 * editor.RowHeight(), 0, std::max(0, bars.xMax)));
    } else {
        UINT lines = 3;
        SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
        const std::int64_t rows = lines == WHEEL_PAGESCROLL ? static_cast<std::int64_t>(bars.rowsPage) : lines;
        const std::int64_t row = std::max<std::int64_t>(0, static_cast<std::int64_t>(bars.row) - notches * rows);
        editor.ScrollToRow(static_cast<std::uint64_t>(row), static_cast<std::uint64_t>(row) >= bars.rowsMax);
    }
    barsDirty = true;
}

// The input method: what it composes is drawn by the window itself, at the caret.

void TextWindow::Impl::Composition(LPARAM flags)
{
    HIMC imc = ImmGetContext(hwnd);
    if (!imc)
        return;
    const auto read = [&](DWORD index) {
        std::u16string s;
        const LONG size = ImmGetCompositionStringW(imc, index, nullptr, 0);
        if (size > 0) {
            s.resize(static_cast<std::size_t>(size) / sizeof(char16_t));
            ImmGetCompositionStringW(imc, index, s.data(), static_cast<DWORD>(size));
        }
        return s;
    };
    if (flags & GCS_RESULTSTR) {
        const std::u16string result = read(GCS_RESULTSTR);
        editor.SetPreedit(u"", 0);
        if (!result.empty())
            editor.Type(result);
    }
    if (flags & GCS_COMPSTR) {
        std::u16string composing = read(GCS_COMPSTR);
        std::size_t cursor = composing.size();
        if (flags & GCS_CURSORPOS) {
            const LONG at = ImmGetCompositionStringW(imc, GCS_CURSORPOS, nullptr, 0);
            if (at >= 0)
                cursor = static_cast<std::size_t>(at);
        }
        editor.SetPreedit(std::move(composing), cursor);
    }
    ImmReleaseContext(hwnd, imc);
}

// The model's commands, each greyed where it cannot act; from the keyboard (x and y -1) below the
// caret, held within the window should the caret be out of it.
void TextWindow::Impl::ContextMenu(int x, int y)
{
    using Command = text::TextEditor::Command;
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    const bool clipboardHasText =
        IsClipboardFormatAvailable(CF_UNICODETEXT) || IsClipboardFormatAvailable(BytesFormat());
    for (const text::TextEditor::CommandItem& item : text::TextEditor::kCommands) {
        if (item.separatorBefore)
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        // The captions are ASCII.
        std::wstring caption;
        for (const char* c = item.caption; *c; ++c)
            caption += static_cast<wchar_t>(*c);
        caption += L'\t';
        for (const char* c = item.shortcut; *c; ++c)
            caption += static_cast<wchar_t>(*c);
        const bool enabled = editor.CanDo(item.command, clipboardHasText);
        AppendMenuW(menu, MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED), static_cast<UINT_PTR>(item.command) + 1,
                    caption.c_str());
    }
    if (x == -1 && y == -1) {
        const text::TextEditor::Rect caret = editor.CaretRect();
        RECT client;
        GetClientRect(hwnd, &client);
        POINT p{std::clamp(caret.x, 0, std::max(0, static_cast<int>(client.right) - 1)),
                std::clamp(caret.y + caret.height, 0, std::max(0, static_cast<int>(client.bottom) - 1))};
        ClientToScreen(hwnd, &p);
        x = p.x;
        y = p.y;
    }
    const auto chosen =
        static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, x, y, 0, hwnd, nullptr));
    DestroyMenu(menu);
    if (chosen == 0 || !hwnd)
        return;
    // The clipboard's commands go as their keys do.
    switch (const auto command = static_cast<Command>(chosen - 1)) {
    case Command::Cut:
        Cut();
        break;
    case Command::Copy:
        Copy();
        break;
    case Command::Paste:
        Paste();
        break;
    default:
        editor.Do(command);
        break;
    }
}

// Messages.

LRESULT CALLBACK TextWindow::Impl::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* self = static_cast<Impl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->hwnd = hwnd;
    }
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->hwnd = nullptr;
        self->caretMade = false;
        self->focused = false;
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    bool handled = false;
    LRESULT result = 0;
    GuardedCall(nullptr, [&] {
        result = self->Handle(message, wParam, lParam, handled);
        self->Flush();
    });
    return handled ? result : DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT TextWindow::Impl::Handle(UINT message, WPARAM wParam, LPARAM lParam, bool& handled)
{
    handled = true;
    switch (message) {
    case WM_SIZE:
        editor.SetViewport(LOWORD(lParam), HIWORD(lParam));
        barsDirty = true;
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (dc && redraw) {
            RECT client;
            GetClientRect(hwnd, &client);
            Paint(dc, client);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_PRINTCLIENT: {
        RECT client;
        GetClientRect(hwnd, &client);
        Paint(reinterpret_cast<HDC>(wParam), client);
        return 0;
    }
    case WM_SETREDRAW:
        redraw = wParam != 0;
        if (redraw) {
            verticalShown.set = horizontalShown.set = false;
            barsDirty = true;
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    case WM_SETFONT:
        SetFontNow(reinterpret_cast<HFONT>(wParam));
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(font);
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_WANTALLKEYS;
    case WM_SETFOCUS:
        focused = true;
        MakeCaret();
        Invalidate();
        return 0;
    case WM_KILLFOCUS:
        focused = false;
        if (caretMade)
            DestroyCaret();
        caretMade = false;
        highSurrogate = 0;
        if (selecting && GetCapture() == hwnd)
            ReleaseCapture();
        selecting = false;
        Invalidate();
        return 0;
    case WM_TIMER:
        if (wParam == kLayoutTimer) {
            if (!editor.LayOutSome()) {
                KillTimer(hwnd, kLayoutTimer);
                layingOut = false;
            }
        } else if (wParam == kAutoScrollTimer) {
            editor.AutoScroll(dragPoint.x, dragPoint.y);
        } else {
            handled = false;
        }
        return 0;
    case WM_KEYDOWN:
        handled = Key(wParam);
        return 0;
    case WM_CHAR:
        Char(static_cast<wchar_t>(wParam));
        return 0;
    case WM_UNICHAR:
        if (wParam == UNICODE_NOCHAR)
            return TRUE;
        if (wParam >= 0x10000 && wParam <= 0x10FFFF) {
            const auto c = static_cast<char32_t>(wParam - 0x10000);
            const char16_t pair[2] = {static_cast<char16_t>(0xD800 + (c >> 10)),
                                      static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
            editor.Type(std::u16string_view(pair, 2));
        } else if (wParam < 0x10000) {
            Char(static_cast<wchar_t>(wParam));
        }
        return FALSE;
    case WM_IME_SETCONTEXT:
        // The composition is drawn here, not in the input method's own window.
        return DefWindowProcW(hwnd, message, wParam, lParam & ~static_cast<LPARAM>(ISC_SHOWUICOMPOSITIONWINDOW));
    case WM_IME_STARTCOMPOSITION:
        caretDirty = true;
        return 0;
    case WM_IME_COMPOSITION:
        Composition(lParam);
        return 0;
    case WM_IME_ENDCOMPOSITION:
        editor.SetPreedit(u"", 0);
        return 0;
    case WM_LBUTTONDOWN: {
        SetFocus(hwnd);
        const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
        editor.PointAt(x, y, wParam & MK_SHIFT);
        selecting = true;
        dragPoint = {x, y};
        SetCapture(hwnd);
        return 0;
    }
    case WM_RBUTTONDOWN:
        // The context menu follows, on the button's release; a drag with the left button goes on.
        SetFocus(hwnd);
        if (!selecting)
            editor.MenuPointAt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    case WM_LBUTTONDBLCLK:
        SetFocus(hwnd);
        editor.SelectWordAt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    case WM_MOUSEMOVE: {
        if (!selecting || !(wParam & MK_LBUTTON))
            return 0;
        dragPoint = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        editor.DragTo(dragPoint.x, dragPoint.y);
        RECT client;
        GetClientRect(hwnd, &client);
        if (PtInRect(&client, dragPoint)) {
            if (autoScrolling)
                KillTimer(hwnd, kAutoScrollTimer);
            autoScrolling = false;
        } else if (!autoScrolling) {
            autoScrolling = SetTimer(hwnd, kAutoScrollTimer, kAutoScrollPeriod, nullptr) != 0;
        }
        return 0;
    }
    case WM_LBUTTONUP:
        if (GetCapture() == hwnd)
            ReleaseCapture();
        return 0;
    case WM_CAPTURECHANGED:
        selecting = false;
        if (autoScrolling)
            KillTimer(hwnd, kAutoScrollTimer);
        autoScrolling = false;
        return 0;
    case WM_MOUSEWHEEL:
        Wheel(GET_WHEEL_DELTA_WPARAM(wParam), false);
        return 0;
    case WM_MOUSEHWHEEL:
        Wheel(GET_WHEEL_DELTA_WPARAM(wParam), true);
        return 0;
    case WM_VSCROLL:
        VerticalScroll(LOWORD(wParam));
        return 0;
    case WM_HSCROLL:
        HorizontalScroll(LOWORD(wParam));
        return 0;
    case WM_CONTEXTMENU: {
        POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // Over the scroll bars, their own menu.
        const bool fromKeyboard = at.x == -1 && at.y == -1;
        if (!fromKeyboard && SendMessageW(hwnd, WM_NCHITTEST, 0, lParam) != HTCLIENT) {
            handled = false;
            return 0;
        }
        ContextMenu(at.x, at.y);
        return 0;
    }
    default:
        handled = false;
        return 0;
    }
}

// The window.

TextWindow::TextWindow() : impl_(std::make_unique<Impl>()) {}

TextWindow::~TextWindow()
{
    if (impl_->hwnd)
        DestroyWindow(impl_->hwnd);
}

void TextWindow::Create(HWND parent)
{
    if (impl_->hwnd)
        return;
    static const ATOM windowClass = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = &Impl::Procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorA(nullptr, IDC_IBEAM);
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc);
    }();
    if (!windowClass)
        throw std::runtime_error("The text window's class cannot be registered");
    DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP;
    if (impl_->horizontalBar)
        style |= WS_HSCROLL;
    if (impl_->verticalBar)
        style |= WS_VSCROLL;
    const RECT& b = impl_->bounds;
    HWND hwnd = CreateWindowExW(WS_EX_CLIENTEDGE, kClassName, L"", style, b.left, b.top, b.right - b.left,
                                b.bottom - b.top, parent, nullptr, GetModuleHandleW(nullptr), impl_.get());
    if (!hwnd)
        throw std::runtime_error("The text window cannot be created");
    RECT client;
    GetClientRect(hwnd, &client);
    GuardedCall(nullptr, [&] {
        impl_->editor.SetViewport(client.right, client.bottom);
        impl_->barsDirty = true;
        impl_->LayoutPending();
        impl_->Flush();
    });
}

HWND TextWindow::Handle() const { return impl_->hwnd; }

void TextWindow::SetBounds(int x, int y, int width, int height)
{
    impl_->bounds = {x, y, x + width, y + height};
    if (impl_->hwnd)
        MoveWindow(impl_->hwnd, x, y, width, height, TRUE);
}

text::TextEditor& TextWindow::Editor() { return impl_->editor; }
const text::TextEditor& TextWindow::Editor() const { return impl_->editor; }

void TextWindow::SetBytes(std::string_view bytes)
{
    impl_->editor.SetBytes(bytes);
    impl_->Flush();
}

void TextWindow::SetText(TextBuffer&& text)
{
    impl_->editor.SetText(std::move(text));
    impl_->Flush();
}

const TextBuffer& TextWindow::Text() const { return impl_->editor.Text(); }
std::string TextWindow::Bytes() const { return impl_->editor.Bytes(); }
std::size_t TextWindow::Size() const { return impl_->editor.Size(); }

void TextWindow::SetFont(HFONT font)
{
    impl_->SetFontNow(font);
    impl_->Flush();
}

void TextWindow::SetWordWrap(bool wrap)
{
    impl_->editor.SetWordWrap(wrap);
    impl_->Flush();
}

void TextWindow::SetScrollBars(bool horizontal, bool vertical)
{
    impl_->horizontalBar = horizontal;
    impl_->verticalBar = vertical;
    impl_->ApplyScrollBarStyles();
    impl_->Flush();
}

void TextWindow::SetRedraw(bool on)
{
    if (impl_->hwnd)
        SendMessageW(impl_->hwnd, WM_SETREDRAW, on, 0);
    else
        impl_->redraw = on;
}

}  // namespace kestrane::win32
