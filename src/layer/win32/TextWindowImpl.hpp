#pragma once
// Private to the text window's sources: its state, shared by the window's messages, its painting
// and its input.
#include "layer/win32/TextWindow.hpp"

#include "layer/win32/GdiMetrics.hpp"

namespace kestrane::win32 {

namespace textwindow {

using Unit = text::TextEditor::Unit;
using Direction = text::TextEditor::Direction;

inline constexpr const wchar_t* kClassName = L"KestraneTextWindow";
inline constexpr UINT_PTR kLayoutTimer = 1;
inline constexpr UINT_PTR kAutoScrollTimer = 2;
inline constexpr UINT kAutoScrollPeriod = 50;
// Scroll bar positions are ints: beyond this many rows the vertical bar counts in steps of several.
inline constexpr std::uint64_t kScrollUnits = 0x3FFFFFFF;

inline const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

}  // namespace textwindow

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

}  // namespace kestrane::win32
