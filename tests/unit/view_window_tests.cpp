// The Win32 text window under Wine, driven with the window messages a user's input becomes: keys
// (translated to characters by the system, as the message loop does), the mouse, the clipboard,
// the scroll bars, the background layout and painting.
#include <gtest/gtest.h>

#include <windows.h>
#include <imm.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestHex.hpp"
#include "TestRequire.hpp"
#include "layer/Forms.hpp"
#include "layer/TextCodec.hpp"
#include "layer/win32/TextWindow.hpp"

namespace kestrane {

// The window's guard, without an application to show the error box: what reaches it fails the test.
void GuardedCall(TObject*, const std::function<void()>& action) noexcept
{
    try {
        action();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "a window message threw: " << e.what();
    } catch (...) {
        ADD_FAILURE() << "a window message threw";
    }
}

}  // namespace kestrane

namespace {

using Rect = kestrane::text::TextEditor::Rect;

constexpr const char* kCharset = "CP932";

// Handles what waits, as a message loop does. (A loop of the ANSI functions would pass on only
// characters of the system's code page, and a surrogate pair as two '?'.)
void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// A top-level window holding a text window of the given size, hidden unless `shown` (the focus
// and the messages work the same; only painting needs it shown).
struct Fixture {
    explicit Fixture(std::string_view bytes, int width = 400, int height = 200, bool wrap = true, bool shown = false)
    {
        parent = CreateWindowExW(0, L"STATIC", L"view_window_tests", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0,
                                 width + 40, height + 60, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!parent)
            throw std::runtime_error("no top-level window");
        text.SetBounds(0, 0, width, height);
        text.Create(parent);
        text.Editor().SetCharset(kCharset);
        text.SetFont(CreateFontW(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma"));
        text.SetWordWrap(wrap);
        text.SetBytes(bytes);
        if (shown)
            ShowWindow(parent, SW_SHOW);
        SetFocus(text.Handle());
        Pump();
    }
    ~Fixture() { DestroyWindow(parent); }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    HWND Handle() { return text.Handle(); }
    kestrane::text::TextEditor& Editor() { return text.Editor(); }

    // Where the caret stands at `offset`, in the window's client coordinates.
    Rect CaretAt(std::size_t offset)
    {
        const std::size_t anchor = Editor().Anchor(), caret = Editor().Caret();
        Editor().SetSelection(offset, offset);
        const Rect r = Editor().CaretRect();
        Editor().SetSelection(anchor, caret);
        return r;
    }

    HWND parent = nullptr;
    kestrane::win32::TextWindow text;
};

struct Press {
    WORD key;
    bool ctrl = false;
    bool shift = false;
};

// A key down and up, as the keyboard gives it: the message loop translates it to characters.
void Key(HWND window, Press p)
{
    BYTE state[256];
    GetKeyboardState(state);
    state[VK_CONTROL] = state[VK_LCONTROL] = p.ctrl ? 0x80 : 0;
    state[VK_SHIFT] = state[VK_LSHIFT] = p.shift ? 0x80 : 0;
    state[VK_MENU] = state[VK_LMENU] = 0;
    SetKeyboardState(state);
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(p.key, MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(window, WM_KEYDOWN, p.key, scan | 1);
    PostMessageW(window, WM_KEYUP, p.key, scan | 1 | (1LL << 30) | (1LL << 31));
    Pump();
    state[VK_CONTROL] = state[VK_LCONTROL] = state[VK_SHIFT] = state[VK_LSHIFT] = 0;
    SetKeyboardState(state);
}

// Characters as the system posts them, through the message loop.
void Chars(HWND window, std::u16string_view text)
{
    for (char16_t c : text)
        PostMessageW(window, WM_CHAR, c, 1);
    Pump();
}

void Click(HWND window, UINT down, int x, int y, WPARAM keys = 0)
{
    SendMessageW(window, down, MK_LBUTTON | keys, MAKELPARAM(x, y));
}

SCROLLINFO Bar(HWND window, int bar)
{
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    GetScrollInfo(window, bar, &info);
    return info;
}

int LastPosition(const SCROLLINFO& info) { return info.nMax - static_cast<int>(info.nPage) + 1; }

// The window as painted, pixel by pixel.
std::vector<COLORREF> Paint(HWND window)
{
    RECT client;
    GetClientRect(window, &client);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = client.right;
    info.bmiHeader.biHeight = -client.bottom;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    GdiFlush();
    std::vector<COLORREF> pixels;
    const auto* p = static_cast<const DWORD*>(bits);
    for (int i = 0; i < client.right * client.bottom; ++i)
        pixels.push_back(RGB((p[i] >> 16) & 0xFF, (p[i] >> 8) & 0xFF, p[i] & 0xFF));
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return pixels;
}

std::size_t Count(const std::vector<COLORREF>& pixels, COLORREF colour)
{
    return static_cast<std::size_t>(std::count(pixels.begin(), pixels.end(), colour));
}

}  // namespace

// Windows need a display (scripts/test-windows.sh gives one); without one the tests are skipped.
class TextWindow : public testing::Test {
protected:
    void SetUp() override
    {
        // The system's error when no window could be made, 0 when one could.
        static const DWORD noWindow = [] {
            HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                         GetModuleHandleW(nullptr), nullptr);
            if (!probe) {
                const DWORD error = GetLastError();
                return error != 0 ? error : DWORD{ERROR_INVALID_HANDLE};
            }
            DestroyWindow(probe);
            return DWORD{0};
        }();
        if (noWindow != 0)
            KESTRANE_CANNOT_RUN_HERE() << "no display to make windows on (error " << noWindow
                                       << "): run scripts/test-windows.sh";
    }
};

// Keys are the model's commands: moves by character, word, row, page and document, Shift
// extending; Backspace and Delete, with Ctrl by word; Enter (one line break, though the key also
// gives a character) and Ctrl+Tab type; Tab and Ctrl with a letter type nothing; the undo keys undo
// and redo. Characters come as WM_CHAR, a surrogate pair as one character.
TEST_F(TextWindow, KeysAreEditingCommands)
{
    const bool ctrl = true, shift = true;
    // Two rows: "abあ cd" and "ef gh".
    const std::string start = "ab\x82\xA0 cd\r\nef gh";
    const struct {
        const char* what;
        std::size_t anchor, caret;
        std::vector<Press> keys;
        std::u16string chars;
        std::string after;
        std::size_t anchorAfter, caretAfter;
    } rows[] = {
        {"Right", 1, 1, {{VK_RIGHT}}, u"", start, 2, 2},
        {"Right over a character", 2, 2, {{VK_RIGHT}}, u"", start, 4, 4},
        {"Shift+Right", 2, 2, {{VK_RIGHT, !ctrl, shift}}, u"", start, 2, 4},
        {"Left collapses a selection", 1, 5, {{VK_LEFT}}, u"", start, 1, 1},
        {"Ctrl+Right", 0, 0, {{VK_RIGHT, ctrl}}, u"", start, 2, 2},
        {"Ctrl+Left", 7, 7, {{VK_LEFT, ctrl}}, u"", start, 5, 5},
        {"Home", 6, 6, {{VK_HOME}}, u"", start, 0, 0},
        {"Shift+End", 1, 1, {{VK_END, !ctrl, shift}}, u"", start, 1, 7},
        {"Ctrl+Home", 12, 12, {{VK_HOME, ctrl}}, u"", start, 0, 0},
        {"Ctrl+Shift+End", 1, 1, {{VK_END, ctrl, shift}}, u"", start, 1, 14},
        {"Down", 0, 0, {{VK_DOWN}}, u"", start, 9, 9},
        {"Up", 9, 9, {{VK_UP}}, u"", start, 0, 0},
        {"Page Down", 0, 0, {{VK_NEXT}}, u"", start, 9, 9},
        {"Shift+Page Up", 9, 9, {{VK_PRIOR, !ctrl, shift}}, u"", start, 9, 0},
        {"Ctrl+A", 3, 3, {{'A', ctrl}}, u"", start, 0, 14},
        {"Backspace", 4, 4, {{VK_BACK}}, u"", "ab cd\r\nef gh", 2, 2},
        {"Ctrl+Backspace", 7, 7, {{VK_BACK, ctrl}}, u"", "ab\x82\xA0 \r\nef gh", 5, 5},
        {"Delete", 7, 7, {{VK_DELETE}}, u"", "ab\x82\xA0 cdef gh", 7, 7},
        {"Ctrl+Delete", 9, 9, {{VK_DELETE, ctrl}}, u"", "ab\x82\xA0 cd\r\ngh", 9, 9},
        {"Return", 2, 2, {{VK_RETURN}}, u"", "ab\r\n\x82\xA0 cd\r\nef gh", 4, 4},
        {"Ctrl+Tab", 0, 0, {{VK_TAB, ctrl}}, u"", "\t" + start, 1, 1},
        {"Tab, Ctrl+B", 0, 0, {{VK_TAB}, {'B', ctrl}}, u"", start, 0, 0},
        {"a letter key", 0, 0, {{'X'}}, u"", "x" + start, 1, 1},
        {"Ctrl+Z", 0, 0, {{'X'}, {'Z', ctrl}}, u"", start, 0, 0},
        {"Ctrl+Y", 0, 0, {{'X'}, {'Z', ctrl}, {'Y', ctrl}}, u"", "x" + start, 1, 1},
        {"Ctrl+Shift+Z", 0, 0, {{'X'}, {'Z', ctrl}, {'Z', ctrl, shift}}, u"", "x" + start, 1, 1},
        {"typed characters", 0, 0, {}, u"x字", "x\x8E\x9A" + start, 3, 3},
        {"control characters", 0, 0, {}, u"\x01\t\r\n\x08\x1B\x7F", start, 0, 0},
        {"a surrogate pair, beyond the code page", 0, 0, {}, u"\U0001F600", "?" + start, 1, 1},
        {"a lone surrogate", 0, 0, {}, u"\xDC00" "a", "a" + start, 1, 1},
    };
    Fixture window(start);
    for (const auto& r : rows) {
        window.text.SetBytes(start);
        window.Editor().SetSelection(r.anchor, r.caret);
        for (const Press& p : r.keys)
            Key(window.Handle(), p);
        Chars(window.Handle(), r.chars);
        EXPECT_EQ(Hex(window.text.Bytes()), Hex(r.after)) << r.what;
        EXPECT_EQ(window.Editor().Anchor(), r.anchorAfter) << r.what;
        EXPECT_EQ(window.Editor().Caret(), r.caretAfter) << r.what;
    }

    // A character beyond the basic plane as WM_UNICHAR.
    window.text.SetBytes("");
    EXPECT_TRUE(SendMessageW(window.Handle(), WM_UNICHAR, UNICODE_NOCHAR, 0));
    SendMessageW(window.Handle(), WM_UNICHAR, 0x1F600, 0);
    SendMessageW(window.Handle(), WM_UNICHAR, u'あ', 0);
    EXPECT_EQ(Hex(window.text.Bytes()), Hex("?\x82\xA0"));
}

// What is copied goes as text for every program and as the bytes themselves, so that bytes shown
// as marks paste back as they were; text from elsewhere is typed in.
TEST_F(TextWindow, ClipboardKeepsMarks)
{
    const std::string bytes = "\x82\xA0\x80\x82\x20\r\x81\r\n\xFF\x7F end";
    const std::u16string decoded = kestrane::os::TextCodec::ForCharset(kCharset)->Decode(bytes);
    const struct {
        Press copy;
        bool cut;
        Press paste;
    } keys[] = {
        {{'C', true}, false, {'V', true}},
        {{'X', true}, true, {'V', true}},
        {{VK_INSERT, true}, false, {VK_INSERT, false, true}},
        {{VK_DELETE, false, true}, true, {VK_INSERT, false, true}},
    };
    for (const auto& k : keys) {
        Fixture window(bytes);
        window.Editor().SelectAll();
        Key(window.Handle(), k.copy);
        EXPECT_EQ(Hex(window.text.Bytes()), Hex(k.cut ? "" : bytes));
        ASSERT_TRUE(OpenClipboard(window.Handle()));
        HANDLE text = GetClipboardData(CF_UNICODETEXT);
        ASSERT_TRUE(text);
        const auto* units = static_cast<const char16_t*>(GlobalLock(text));
        EXPECT_EQ(Hex(std::u16string(units)), Hex(decoded));
        GlobalUnlock(text);
        CloseClipboard();
        window.Editor().SetSelection(window.text.Size(), window.text.Size());
        Key(window.Handle(), k.paste);
        EXPECT_EQ(Hex(window.text.Bytes()), Hex(k.cut ? bytes : bytes + bytes));
    }

    // Text another program put there, alone or beside bytes that do not go with it.
    const auto put = [](HWND owner, std::u16string text, std::optional<std::string> ours) {
        ASSERT_TRUE(OpenClipboard(owner));
        EmptyClipboard();
        text.push_back(u'\0');
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() * 2);
        std::memcpy(GlobalLock(memory), text.data(), text.size() * 2);
        GlobalUnlock(memory);
        SetClipboardData(CF_UNICODETEXT, memory);
        if (ours) {
            const std::uint64_t header = ours->size();
            HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, sizeof header + ours->size());
            auto* p = static_cast<char*>(GlobalLock(data));
            std::memcpy(p, &header, sizeof header);
            std::memcpy(p + sizeof header, ours->data(), ours->size());
            GlobalUnlock(data);
            SetClipboardData(RegisterClipboardFormatA(kestrane::text::TextEditor::kBytesFormat), data);
        }
        CloseClipboard();
    };
    Fixture window("");
    put(window.Handle(), u"a\r\nb\nc\rあ€", std::nullopt);
    Key(window.Handle(), {'V', true});
    EXPECT_EQ(Hex(window.text.Bytes()), Hex("a\r\nb\r\nc\r\n\x82\xA0?"));
    window.text.SetBytes("");
    put(window.Handle(), u"xyz", std::string("abc"));
    Key(window.Handle(), {'V', true});
    EXPECT_EQ(window.text.Bytes(), "xyz");
}

// A click places the caret, Shift+click and a drag select from it, a double-click selects a word,
// and a drag held below the window scrolls it.
TEST_F(TextWindow, MouseSelects)
{
    Fixture window("alpha beta gamma\r\nsecond line");
    const HWND w = window.Handle();
    const auto at = [&](std::size_t offset) {
        const Rect r = window.CaretAt(offset);
        return std::pair<int, int>(r.x + 1, r.y + r.height / 2);
    };
    Click(w, WM_LBUTTONDOWN, at(3).first, at(3).second);
    Click(w, WM_LBUTTONUP, at(3).first, at(3).second);
    EXPECT_EQ(window.Editor().Caret(), 3u);
    EXPECT_EQ(GetFocus(), w);
    Click(w, WM_LBUTTONDOWN, 380, at(20).second, MK_SHIFT);
    Click(w, WM_LBUTTONUP, 380, at(20).second);
    EXPECT_EQ(window.Editor().Anchor(), 3u);
    EXPECT_EQ(window.Editor().Caret(), window.text.Size());
    Click(w, WM_LBUTTONDOWN, at(8).first, at(8).second);
    Click(w, WM_LBUTTONUP, at(8).first, at(8).second);
    Click(w, WM_LBUTTONDBLCLK, at(8).first, at(8).second);
    Click(w, WM_LBUTTONUP, at(8).first, at(8).second);
    EXPECT_EQ(window.Editor().SelectedBytes(), "beta");
    Click(w, WM_LBUTTONDOWN, at(5).first, at(5).second);
    Click(w, WM_MOUSEMOVE, at(12).first, at(12).second);
    Click(w, WM_LBUTTONUP, at(12).first, at(12).second);
    EXPECT_EQ(window.Editor().SelectedBytes(), " beta g");
    EXPECT_NE(GetCapture(), w);

    std::string lines;
    for (int i = 0; i < 200; ++i)
        lines += "line " + std::to_string(i) + "\r\n";
    window.text.SetBytes(lines);
    Click(w, WM_LBUTTONDOWN, 0, 5);
    Click(w, WM_MOUSEMOVE, 10, 260);
    EXPECT_EQ(GetCapture(), w);
    // The move itself scrolls to the point; held there, the view goes on scrolling.
    const std::uint64_t first = window.Editor().ScrollBarPositions().row;
    const DWORD deadline = GetTickCount() + 10'000;
    while (window.Editor().ScrollBarPositions().row < first + 3 && GetTickCount() < deadline) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        Pump();
    }
    Click(w, WM_LBUTTONUP, 10, 260);
    EXPECT_GE(window.Editor().ScrollBarPositions().row, first + 3);
    EXPECT_GT(window.Editor().Caret(), 30u);
    EXPECT_EQ(window.Editor().Anchor(), 0u);
}

// Both bars follow the caret and move the view: a long unwrapped line's end, a long document's end,
// the bars' own requests and the wheel.
TEST_F(TextWindow, ScrollBarsFollowAndMove)
{
    std::string line(5000, 'w');
    std::string lines;
    for (int i = 0; i < 500; ++i)
        lines += "row " + std::to_string(i) + "\r\n";
    Fixture window(line + "\r\n" + lines, 300, 200, false);
    const HWND w = window.Handle();
    EXPECT_EQ(Bar(w, SB_HORZ).nPos, 0);
    Key(w, {VK_END});
    const SCROLLINFO h = Bar(w, SB_HORZ);
    EXPECT_GT(h.nPos, 1000);
    EXPECT_EQ(h.nPos, LastPosition(h));
    Key(w, {VK_HOME});
    EXPECT_EQ(Bar(w, SB_HORZ).nPos, 0);

    Key(w, {VK_END, true});
    SCROLLINFO v = Bar(w, SB_VERT);
    EXPECT_GT(LastPosition(v), 400);
    EXPECT_EQ(v.nPos, LastPosition(v));
    SendMessageW(w, WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(Bar(w, SB_VERT).nPos, 0);
    EXPECT_EQ(window.Editor().ScrollBarPositions().row, 0u);
    SendMessageW(w, WM_VSCROLL, SB_PAGEDOWN, 0);
    v = Bar(w, SB_VERT);
    EXPECT_EQ(v.nPos, static_cast<int>(v.nPage));
    SendMessageW(w, WM_VSCROLL, SB_LINEUP, 0);
    EXPECT_EQ(Bar(w, SB_VERT).nPos, static_cast<int>(v.nPage) - 1);
    SendMessageW(w, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
    EXPECT_GT(Bar(w, SB_VERT).nPos, static_cast<int>(v.nPage) - 1);
    SendMessageW(w, WM_VSCROLL, SB_BOTTOM, 0);
    v = Bar(w, SB_VERT);
    EXPECT_EQ(v.nPos, LastPosition(v));
    SendMessageW(w, WM_HSCROLL, SB_PAGERIGHT, 0);
    EXPECT_EQ(Bar(w, SB_HORZ).nPos, static_cast<int>(Bar(w, SB_HORZ).nPage));
}

// Rows are laid out in the background in slices: typing goes on meanwhile, and once done the
// vertical bar counts every row.
TEST_F(TextWindow, LaysOutInTheBackgroundWhileTyping)
{
    std::string bytes;
    for (int i = 0; bytes.size() < 8'000'000; ++i)
        bytes += std::to_string(i) + " abcdefghijklmnopqrst abcdefghijklmnopqrst abcdefghijklmnopqrst\r\n";
    Fixture window("", 300, 200);
    const HWND w = window.Handle();
    window.text.SetBytes(bytes);
    PostMessageW(w, WM_CHAR, u'!', 1);
    bool typed = false;
    int slicesAfterTyping = 0;
    MSG msg;
    const DWORD deadline = GetTickCount() + 120'000;
    DWORD lastSlice = GetTickCount();
    // Once the layout's timer has stopped coming for a while, the layout is done; the caret's
    // blinking goes on.
    while (GetTickCount() < deadline && GetTickCount() - lastSlice < 1000) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.hwnd == w && msg.message == WM_CHAR)
                typed = true;
            if (msg.hwnd == w && msg.message == WM_TIMER && msg.wParam == 1) {
                lastSlice = GetTickCount();
                slicesAfterTyping += typed;
            }
            DispatchMessageW(&msg);
        }
    }
    EXPECT_TRUE(typed);
    EXPECT_GT(slicesAfterTyping, 0) << "the typed character waited for the whole layout";
    EXPECT_EQ(window.text.Bytes(), "!" + bytes);
    const SCROLLINFO v = Bar(w, SB_VERT);
    EXPECT_EQ(static_cast<std::uint64_t>(v.nMax) + 1, window.Editor().RowCount());
}

// Painting: the selection in the system's colours while the window has the focus, none without
// it; a byte that does not decode as a box with its value.
TEST_F(TextWindow, PaintsSelectionAndMarks)
{
    Fixture window("selected text", 400, 200, true, true);
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF background = GetSysColor(COLOR_WINDOW);
    ASSERT_EQ(GetFocus(), window.Handle());
    window.Editor().SelectAll();
    EXPECT_GT(Count(Paint(window.Handle()), highlight), 100u);
    SetFocus(window.parent);
    EXPECT_EQ(Count(Paint(window.Handle()), highlight), 0u);

    window.text.SetBytes("");
    const std::vector<COLORREF> empty = Paint(window.Handle());
    window.text.SetBytes("\x80");
    const std::vector<COLORREF> mark = Paint(window.Handle());
    const std::size_t inked = mark.size() - Count(mark, background);
    EXPECT_GT(inked, empty.size() - Count(empty, background) + 20) << "the mark's box and digits";

    window.text.SetRedraw(false);
    window.text.SetBytes("hidden");
    ValidateRect(window.Handle(), nullptr);
    window.text.SetBytes("still hidden");
    EXPECT_FALSE(GetUpdateRect(window.Handle(), nullptr, FALSE)) << "painting while redraw is off";
    window.text.SetRedraw(true);
    EXPECT_TRUE(GetUpdateRect(window.Handle(), nullptr, FALSE));
}

// What the input method composes is shown, not typed, until it is committed; then it is typed.
TEST_F(TextWindow, InputMethodComposesAndCommits)
{
    Fixture window("ab");
    const HWND w = window.Handle();
    window.Editor().SetSelection(1, 1);
    HIMC imc = ImmGetContext(w);
    if (!imc)
        GTEST_SKIP() << "no input method context";
    ImmSetOpenStatus(imc, TRUE);
    std::wstring composing = L"にほん";
    const BOOL set = ImmSetCompositionStringW(imc, SCS_SETSTR, composing.data(),
                                              static_cast<DWORD>(composing.size() * sizeof(wchar_t)), nullptr, 0);
    Pump();
    if (!set || window.Editor().Preedit().empty()) {
        ImmReleaseContext(w, imc);
        GTEST_SKIP() << "this system's input method takes no composition from a program";
    }
    EXPECT_EQ(Hex(window.Editor().Preedit()), Hex(u"にほん"));
    EXPECT_EQ(window.text.Bytes(), "ab");
    // The input method's windows stand at the caret, after what is composed so far.
    const Rect caret = window.Editor().CaretRect();
    COMPOSITIONFORM form{};
    ASSERT_TRUE(ImmGetCompositionWindow(imc, &form));
    EXPECT_EQ(form.ptCurrentPos.y, caret.y);
    EXPECT_GT(form.ptCurrentPos.x, caret.x);
    ImmNotifyIME(imc, NI_COMPOSITIONSTR, CPS_COMPLETE, 0);
    Pump();
    ImmReleaseContext(w, imc);
    EXPECT_EQ(Hex(window.text.Bytes()), Hex("a\x82\xC9\x82\xD9\x82\xF1" "b"));
    EXPECT_TRUE(window.Editor().Preedit().empty());
}

// The context menu: a right click outside the selection moves the caret there, inside it keeps the
// selection for the menu; each command goes by its access key, a greyed one does nothing.
TEST_F(TextWindow, ContextMenuRunsTheModelsCommands)
{
    Fixture window("alpha beta");
    const HWND w = window.Handle();
    const auto menu = [&](wchar_t key) {
        // The menu's own loop takes the key once the menu is open.
        PostMessageW(w, WM_CHAR, key, 1);
        SendMessageW(w, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(w), MAKELPARAM(-1, -1));
        Pump();
    };
    const Rect b = window.CaretAt(7);
    window.Editor().SetSelection(0, 5);
    SendMessageW(w, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(window.CaretAt(2).x, b.y + 2));
    EXPECT_EQ(window.Editor().SelectedBytes(), "alpha");
    SendMessageW(w, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(b.x, b.y + 2));
    EXPECT_EQ(window.Editor().Caret(), 7u);
    EXPECT_EQ(window.Editor().Anchor(), 7u);

    menu(L'c');  // Copy, greyed without a selection
    EXPECT_EQ(window.text.Bytes(), "alpha beta");
    menu(L'a');  // Select All
    EXPECT_EQ(window.Editor().SelectedBytes(), "alpha beta");
    menu(L't');  // Cut
    EXPECT_EQ(window.text.Bytes(), "");
    menu(L'p');  // Paste
    menu(L'p');
    EXPECT_EQ(window.text.Bytes(), "alpha betaalpha beta");
    menu(L'u');  // Undo
    EXPECT_EQ(window.text.Bytes(), "alpha beta");
    window.Editor().SetSelection(0, 6);
    menu(L'd');  // Delete
    EXPECT_EQ(window.text.Bytes(), "beta");
}
