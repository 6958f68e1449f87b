/*
 * Turns the window's keys, typed characters, clipboard, scroll bars, wheel, input method and
 * context menu into calls on the editor model. Key acts on the modifier state read while the
 * message is handled, and Char joins UTF-16 surrogate halves across calls through highSurrogate.
 * The clipboard helpers keep the clipboard open only inside a scoped object, so every path closes
 * it. Copying stores Unicode text plus a private byte format whose block begins with a 64-bit
 * count, and pasting reads both back. The scroll and wheel handlers work out a target row or x
 * offset, scroll the editor and set barsDirty so the bars are refreshed later.
 */
#include "layer/win32/TextWindowImpl.hpp"

#include <imm.h>
#include <windowsx.h>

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

// The text window's input: keys, typed characters, the clipboard, the scroll bars and the wheel, the
// input method and the context menu, each turned into the model's commands.

namespace kestrane::win32 {

using namespace textwindow;

namespace {

// True for the C0 controls below 0x20, DEL and the C1 controls 0x7F to 0x9F; Char drops these, so
// they reach the model only as keys.
bool Control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// GetKeyState makes the SHORT negative, with its high bit set, when the key was down as of the
// message being handled, not at the live hardware moment.
bool KeyDown(int key) { return GetKeyState(key) < 0; }

// The clipboard, held open while it lives. One that another program keeps open past a moment
// raises EClipboardException: the user is told, and the text stays as it was.
class Clipboard {
public:
    // Tries ten times with a 5 ms sleep after each failure, so a holder that lets go within
    // roughly 50 ms causes no error.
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
    // Closing in the destructor releases the clipboard even when an exception or early return
    // comes between open and close; copying is deleted so the close happens once.
    ~Clipboard() { CloseClipboard(); }
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;
};

// The function-local static registers the name on first use only, and later calls return the same
// id, which other processes registering that name share.
UINT BytesFormat()
{
    static const UINT format = RegisterClipboardFormatA(text::TextEditor::kBytesFormat);
    return format;
}

// Our bytes on the clipboard follow their count, as a block may be larger than asked for.
using BytesHeader = std::uint64_t;

// Makes one movable block of size + tailSize bytes with data then tail back to back, or returns
// null, freeing the block, when allocation or locking fails.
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

// False when the clipboard, once open, could not take the text.
bool ToClipboard(HWND owner, const text::TextEditor::ClipboardData& data)
{
    // EmptyClipboard also makes owner the clipboard's owner; when it fails the earlier contents
    // stay.
    const Clipboard clipboard(owner);
    if (!EmptyClipboard())
        return false;
    std::u16string text = data.text;
    // CF_UNICODETEXT must end in a null; text holding nulls of its own is cut at the first one
    // when pasted back.
    text.push_back(u'\0');
    HGLOBAL textMemory = GlobalCopy(text.data(), text.size() * sizeof(char16_t));
    // Once SetClipboardData accepts a block the system owns it, so the block is freed only on the
    // failure path.
    if (!textMemory || !SetClipboardData(CF_UNICODETEXT, textMemory)) {
        if (textMemory)
            GlobalFree(textMemory);
        return false;
    }
    // The byte block is the 8-byte count then the bytes, so 3 bytes make an 11-byte block. Failing
    // to store it still returns true, since the text alone is on the clipboard.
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
    // The byte format is optional and kept only when the block holds the header and the count fits
    // in what follows, so a block GlobalSize reports as 16 bytes with a count of 3 yields exactly
    // 3 bytes.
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
    // Text ends at the first null or at the block's capacity in char16_t units, whichever comes
    // first, so unterminated text cannot run past the block.
    const std::size_t capacity = GlobalSize(textHandle) / sizeof(char16_t);
    if (const auto* p = static_cast<const char16_t*>(GlobalLock(textHandle))) {
        result.text.assign(p, std::find(p, p + capacity, u'\0'));
        GlobalUnlock(textHandle);
    }
    return result;
}
}  // namespace

// Keys.

bool TextWindow::Impl::Key(WPARAM key)
{
    const bool shift = KeyDown(VK_SHIFT);
    const bool ctrl = KeyDown(VK_CONTROL);
    const bool alt = KeyDown(VK_MENU);
    const auto move = [&](Unit unit, Direction direction) { editor.MoveCaret(unit, direction, shift); };
    // Keys with Alt held are declined, returning false so the caller's own handling still gets
    // them.
    if (alt)
        return false;
    // Unmatched Ctrl keys fall through to the movement switch below, where ctrl chooses word or
    // document units.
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
    // Ctrl+Shift+Z redoes as Ctrl+Y does; Shift+Delete and Shift+Insert are the older cut and
    // paste keys, matching Ctrl+Insert for copy above.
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
    // Shift, read once above, makes each move extend the selection instead of collapsing it.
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
    // A high surrogate (D800 to DBFF) is only stored; the pair is typed when its low half arrives
    // in a later call.
    if (c >= 0xD800 && c < 0xDC00) {
        highSurrogate = c;
        return;
    }
    // A low surrogate with no stored high half is dropped.
    if (c >= 0xDC00 && c < 0xE000) {
        if (highSurrogate) {
            const char16_t pair[2] = {static_cast<char16_t>(highSurrogate), static_cast<char16_t>(c)};
            highSurrogate = 0;
            editor.Type(std::u16string_view(pair, 2));
        }
        return;
    }
    // Any other character clears a stored high half, so an unpaired one is discarded rather than
    // joined to a later low surrogate.
    highSurrogate = 0;
    if (!Control(c)) {
        const char16_t one = static_cast<char16_t>(c);
        editor.Type(std::u16string_view(&one, 1));
    }
}

// The clipboard.

void TextWindow::Impl::Copy()
{
    // Nothing happens when editor.Copy gives no data; a refused clipboard is ignored here, unlike
    // in Cut.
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
    // The byte view points into clip's string, which lives until Paste returns; without valid
    // bytes only the text is passed.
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
    // Line and page requests move from the current row and stop at 0, and ScrollToRow's second
    // argument is true once the target reaches rowsMax; row 10 with a page of 25 on SB_PAGEUP
    // gives max(0, -15) = 0.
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
        // thumbTracking is true only while the thumb is being dragged.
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
        // last is the first thumb position showing the final page: nMax 99 with nPage 20 gives 80.
        // A position at or past it asks to stick to the end, and the position times RowScale()
        // gives the row.
        const int last = info.nMax - static_cast<int>(std::max<UINT>(info.nPage, 1)) + 1;
        const int pos = request == SB_THUMBTRACK ? info.nTrackPos : info.nPos;
        editor.ScrollToRow(static_cast<std::uint64_t>(std::max(pos, 0)) * RowScale(), pos >= last && last > 0);
        break;
    }
    default:
        return;
    }
    // Unknown requests returned above, so only handled ones mark the bars for refresh.
    barsDirty = true;
}

void TextWindow::Impl::HorizontalScroll(int request)
{
    const text::TextEditor::ScrollBars bars = editor.ScrollBarPositions();
    // A line step is half a row height and at least 1 pixel; 17-pixel rows step 8.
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
    // Every horizontal request is clamped to 0..xMax, a negative xMax counting as 0.
    editor.ScrollToX(std::clamp(x, 0, std::max(0, bars.xMax)));
    barsDirty = true;
}

void TextWindow::Impl::Wheel(int delta, bool horizontal)
{
    // Each direction keeps its own remainder so deltas smaller than WHEEL_DELTA add up: 40, 40 and
    // 40 give one notch and a rest of 0. Division truncates toward zero, so a negative rest stays
    // negative.
    int& rest = horizontal ? hWheelRest : wheelRest;
    rest += delta;
    const int notches = rest / WHEEL_DELTA;
    if (notches == 0)
        return;
    rest -= notches * WHEEL_DELTA;
    const text::TextEditor::ScrollBars bars = editor.ScrollBarPositions();
    if (horizontal) {
        // Each horizontal notch moves three row heights of pixels, a positive delta moving right.
        editor.ScrollToX(std::clamp(bars.x + notches * 3 * editor.RowHeight(), 0, std::max(0, bars.xMax)));
    } else {
        UINT lines = 3;
        // lines stays 3 if the query fails, and WHEEL_PAGESCROLL means a page per notch. A
        // positive delta scrolls up: row 50, 2 notches and 3 lines give row 44.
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
    // Without an input context the editor is left untouched.
    HIMC imc = ImmGetContext(hwnd);
    if (!imc)
        return;
    // The first call returns the size in bytes and the second fills the string; a size of 0 or a
    // negative error gives an empty string.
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
        // The preedit is cleared before typing so the committed text replaces it; a message may
        // carry both a result and a new composition, handled in that order.
        editor.SetPreedit(u"", 0);
        if (!result.empty())
            editor.Type(result);
    }
    if (flags & GCS_COMPSTR) {
        std::u16string composing = read(GCS_COMPSTR);
        // The cursor defaults to the end of the composition when GCS_CURSORPOS is absent or
        // negative.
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
    // Paste is offered when either format is present; CanDo decides each item from this and the
    // editor's own state.
    const bool clipboardHasText =
        IsClipboardFormatAvailable(CF_UNICODETEXT) || IsClipboardFormatAvailable(BytesFormat());
    for (const text::TextEditor::CommandItem& item : text::TextEditor::kCommands) {
        if (item.separatorBefore)
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        // The captions are ASCII.
        std::wstring caption;
        for (const char* c = item.caption; *c; ++c)
            caption += static_cast<wchar_t>(*c);
        // Text after the tab goes into the menu's shortcut column.
        caption += L'\t';
        for (const char* c = item.shortcut; *c; ++c)
            caption += static_cast<wchar_t>(*c);
        const bool enabled = editor.CanDo(item.command, clipboardHasText);
        // Ids are the command value plus one, since TrackPopupMenu with TPM_RETURNCMD returns 0
        // when nothing is chosen.
        AppendMenuW(menu, MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED), static_cast<UINT_PTR>(item.command) + 1,
                    caption.c_str());
    }
    // The caret's lower-left corner is clamped into the client area, so a caret at y 300, 20 high,
    // in a 200-pixel-high client gives y 199, before conversion to screen coordinates.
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
    // Zero means the menu was dismissed; a null hwnd also returns without acting.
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

}  // namespace kestrane::win32
