/*
 * The text area's window procedure. Procedure ties each window to its Impl through GWLP_USERDATA,
 * runs Handle under GuardedCall and then Flush. The model's notifications therefore only set dirty
 * flags during a message, and the scroll bars and caret catch up once at its end. Long layouts run
 * in slices from one timer, and a second timer scrolls while a drag is outside the window. The
 * public methods store bounds, bars and redraw in Impl before the window exists, for Create to
 * use. Setters called outside a message flush by themselves.
 */
#include "layer/win32/TextWindowImpl.hpp"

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

// The window: its messages, what the model asks of it, and its life. Painting and input have files
// of their own.

namespace kestrane::win32 {

using namespace textwindow;

// What the model asks of the view.

void TextWindow::Impl::Invalidate()
{
    // Every repaint request also marks the caret for placing at the next Flush.
    caretDirty = true;
    if (hwnd && redraw)
        InvalidateRect(hwnd, nullptr, FALSE);
}

// layingOut keeps a single timer; WM_TIMER kills it once LayOutSome returns false.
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
            // Win32's range counts the page. With rowsMax 90, a page of 10 and scale 1, nMax is 99
            // and nPage 10, so the thumb's last position is 99-10+1 = 90.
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
    // A bar whose `set` was cleared (new styles, redraw switched on) is written again even with
    // equal numbers.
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
    // With rowsMax+rowsPage = 3,000,000,000: 3e9 / 0x3FFFFFFF = 2, plus 1 gives 3, so every
    // position divided by 3 fits an int.
    return total > kScrollUnits ? total / kScrollUnits + 1 : 1;
}

void TextWindow::Impl::MakeCaret()
{
    // The caret exists only while focused; WM_SETFOCUS calls this again.
    if (!focused)
        return;
    // The caret is remade at the current row height, as after a font change.
    if (caretMade)
        DestroyCaret();
    DWORD width = 1;
    // If the query fails, the width stays 1; a reported 0 also becomes 1.
    SystemParametersInfoW(SPI_GETCARETWIDTH, 0, &width, 0);
    // caretMade records whether CreateCaret succeeded; SetCaretPos and DestroyCaret depend on it.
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
    // During a composition the caret moves by the preedit's width up to its cursor: cursor 2 adds
    // the width of its first two units.
    if (!preedit.empty())
        x += metrics.TextWidth(Wide(preedit.data()), static_cast<int>(editor.PreeditCursor()));
    // Far outside the window the caret would wrap around 16-bit coordinates somewhere.
    const int y = std::clamp(r.y, -0x4000, 0x4000);
    x = std::clamp(x, -0x4000, 0x4000);
    if (caretMade)
        SetCaretPos(x, y);
    // The composition window starts at the caret. CFS_EXCLUDE with the caret's rectangle as rcArea
    // keeps the candidate list below the row without covering it.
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
    // Showing or hiding a bar changes it, so both are set again in full at the next Flush.
    verticalShown.set = horizontalShown.set = false;
    barsDirty = true;
}

void TextWindow::Impl::SetFontNow(HFONT newFont)
{
    // A null font draws with DEFAULT_GUI_FONT; `font` stays null, so the stock font is never
    // deleted.
    metrics.SetFont(newFont ? newFont : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    // The old font is deleted only when a different one replaces it, so setting the same handle
    // twice keeps it alive.
    if (font && font != newFont)
        DeleteObject(font);
    font = newFont;
    editor.MetricsChanged();
    MakeCaret();
}

// Messages.

LRESULT CALLBACK TextWindow::Impl::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The create parameter is impl_.get() from Create; a message before this finds no pointer and
    // goes to DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<Impl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->hwnd = hwnd;
    }
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    // The last message unlinks Impl, so it no longer names a destroyed window and the destructor
    // skips DestroyWindow.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->hwnd = nullptr;
        self->caretMade = false;
        self->focused = false;
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    bool handled = false;
    LRESULT result = 0;
    // Flush runs after each message, handled or not, so flags gathered while it ran reach the bars
    // and caret once.
    GuardedCall(nullptr, [&] {
        result = self->Handle(message, wParam, lParam, handled);
        self->Flush();
    });
    return handled ? result : DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT TextWindow::Impl::Handle(UINT message, WPARAM wParam, LPARAM lParam, bool& handled)
{
    // Cases that leave a message to the system set this back to false.
    handled = true;
    switch (message) {
    case WM_SIZE:
        editor.SetViewport(LOWORD(lParam), HIWORD(lParam));
        barsDirty = true;
        return 0;
    case WM_ERASEBKGND:
        // Nonzero reports the background as erased, so the system paints nothing before WM_PAINT.
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        // With redraw off, BeginPaint and EndPaint still validate the region, so no paint messages
        // pile up.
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
        // Handled here rather than by the system: switching on forgets what the bars were set to
        // and invalidates the whole window.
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
        // Arrows, characters and every other key come here instead of going to dialog navigation.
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
        // A stored high surrogate is dropped and a drag in progress ends when focus leaves.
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
            // Timers with other ids go to the system.
            handled = false;
        }
        return 0;
    case WM_KEYDOWN:
        // Keys that Key does not take go to DefWindowProcW.
        handled = Key(wParam);
        return 0;
    case WM_CHAR:
        Char(static_cast<wchar_t>(wParam));
        return 0;
    case WM_UNICHAR:
        // TRUE for UNICODE_NOCHAR tells the sender that WM_UNICHAR is accepted.
        if (wParam == UNICODE_NOCHAR)
            return TRUE;
        // For U+1F600: c = 0xF600, high = 0xD800 + (0xF600 >> 10) = 0xD83D, low = 0xDC00 + 0x200 =
        // 0xDE00. Values above 0x10FFFF are dropped.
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
        // The caret is placed again at the next Flush, and with it the input method's windows.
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
        // Capture keeps moves coming from outside the window; WM_CAPTURECHANGED ends the drag,
        // whatever takes the capture away.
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
        // Moves are ignored unless a left-button drag that began here is going on.
        if (!selecting || !(wParam & MK_LBUTTON))
            return 0;
        dragPoint = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        editor.DragTo(dragPoint.x, dragPoint.y);
        RECT client;
        GetClientRect(hwnd, &client);
        // Inside the client area the auto-scroll timer stops; outside it starts once and keeps the
        // last drag point.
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
        // Only the request code is passed; the thumb position in HIWORD is not.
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
    // DestroyWindow sends WM_NCDESTROY, which unlinks Impl before it is freed.
    if (impl_->hwnd)
        DestroyWindow(impl_->hwnd);
}

void TextWindow::Create(HWND parent)
{
    if (impl_->hwnd)
        return;
    // Registered once, on the first Create; a failed registration stays 0, so every later Create
    // throws.
    static const ATOM windowClass = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        // CS_DBLCLKS is needed for WM_LBUTTONDBLCLK to arrive.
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
    // Bounds stored by SetBounds before the window existed.
    const RECT& b = impl_->bounds;
    HWND hwnd = CreateWindowExW(WS_EX_CLIENTEDGE, kClassName, L"", style, b.left, b.top, b.right - b.left,
                                b.bottom - b.top, parent, nullptr, GetModuleHandleW(nullptr), impl_.get());
    if (!hwnd)
        throw std::runtime_error("The text window cannot be created");
    RECT client;
    GetClientRect(hwnd, &client);
    // Create runs outside any message, so it sets the viewport, starts sliced layout and flushes
    // itself.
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
    // Called outside a message, so the bars and caret are brought up to date here.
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
    // With a window, WM_SETREDRAW sets the flag and repaints; without one, the flag waits for the
    // window.
    if (impl_->hwnd)
        SendMessageW(impl_->hwnd, WM_SETREDRAW, on, 0);
    else
        impl_->redraw = on;
}

}  // namespace kestrane::win32
