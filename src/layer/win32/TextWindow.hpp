#pragma once
// Private to the Win32 backend: the text area's window, a view of the editing model drawn with GDI.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/TextBuffer.hpp"
#include "layer/text/TextEditor.hpp"

namespace kestrane::win32 {

// A child window that paints the editing model, turns keys, the mouse and the input method into its
// commands, keeps both scroll bars and the model's scrolling together, and connects the clipboard
// (CF_UNICODETEXT, and the bytes under a private registered format). What the text is and how it
// edits is told in text::TextEditor. Every message it handles runs under GuardedCall. Copy, Cut and
// Paste with a clipboard that another program keeps open show the error box and leave the text as it was.
class TextWindow {
public:
    TextWindow();
    ~TextWindow();  // destroys the window, if made
    TextWindow(const TextWindow&) = delete;
    TextWindow& operator=(const TextWindow&) = delete;

    // Makes the child window in `parent`'s client area, visible within its parent.
    void Create(HWND parent);
    HWND Handle() const;
    // Places the window in its parent's client area (the owner fills the client area with it).
    void SetBounds(int x, int y, int width, int height);

    text::TextEditor& Editor();
    const text::TextEditor& Editor() const;

    void SetBytes(std::string_view bytes);  // throws std::length_error as the model does
    void SetText(TextBuffer&& text);
    const TextBuffer& Text() const;
    std::string Bytes() const;
    std::size_t Size() const;

    // The font the text is drawn in; the window takes it over and deletes it when replaced or gone.
    void SetFont(HFONT font);
    void SetWordWrap(bool wrap);
    void SetScrollBars(bool horizontal, bool vertical);
    // Off: nothing is painted until it is on again, then the whole window once.
    void SetRedraw(bool on);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrane::win32
