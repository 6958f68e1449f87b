#pragma once
// Private to the Win32 backend: the windows behind TApplication and TForm, and what they share.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "layer/Forms.hpp"

namespace kestrane {

class TMemo;
class TMenuItem;

namespace win32 {

// Makes a text area's window in the form's window, once that exists; a text area that fills the
// client area becomes the form's client filler.
void CreateMemoWindow(TMemo& memo, TForm& form);

// The application's hidden top-level window: it carries the title and the icon, and owns the
// error boxes. Made with the application object.
HWND ApplicationWindow();

// The procedure of the program's hidden windows, and the rest of a hidden window's procedure: what
// another program can post to end a window is ignored (the close message, which the close command
// sends; the message loop drops a quit message the program did not post). The program's own end
// destroys them.
LRESULT CALLBACK HiddenWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The show command the program was started with, as its entry received it; Run honours it.
void SetStartupShowCommand(int showCommand);

// The program's module, whose resources hold the icon "MAINICON".
HINSTANCE Instance();
HICON MainIcon();

// Raises the window system's refusal of the last call as EOutOfResources, in the system's words.
[[noreturn]] void ThrowLastError();

// A description's font as a GDI font, its height scaled by `scale` (screen pixels per design pixel).
HFONT MakeFont(const TFontDesign& design, double scale);

// Screen pixels per design pixel: the screen's density over the one the layout was made for.
double PixelsPerInchScale(const TForm* form);
// The same, corrected by the window font's real text height against the layout's.
double DesignScale(const TForm* form);

// Disables the program's enabled top-level windows while it lives, as a modal box needs, and
// enables them again and activates the window that was active before when it goes.
class TaskWindowsDisabled {
public:
    TaskWindowsDisabled();
    ~TaskWindowsDisabled();
    TaskWindowsDisabled(const TaskWindowsDisabled&) = delete;
    TaskWindowsDisabled& operator=(const TaskWindowsDisabled&) = delete;

private:
    std::vector<HWND> disabled_;
    HWND active_ = nullptr;
};

}  // namespace win32

struct TForm::Impl {
    explicit Impl(TForm& form) : form(form) {}
    ~Impl();

    void CreateHidden();
    void BuildMenuBar(TMainMenu* menu);
    // The frame's top-left corner, also while minimised (where it will stand when restored).
    POINT Position() const;
    void MoveTo(POINT frameTopLeft);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

    TForm& form;
    HWND hwnd = nullptr;
    HMENU menuBar = nullptr;
    // The menu items by command identifier: identifier i + 1 is items[i].
    std::vector<TMenuItem*> items;
    // Fits the child that fills the client area to a new client size; empty when none does.
    std::function<void(int width, int height)> fillClient;
    // The child that takes the keyboard when the form does.
    HWND focusChild = nullptr;
    // Where a minimised window was moved to: applied again once it is restored, should the window
    // manager put it back where it stood before.
    std::optional<POINT> pendingPosition;
    int pendingCorrections = 0;  // how often, once restored, it is put back there again
    // The state Show gives a form that is hidden.
    TWindowState hiddenState = TWindowState::wsNormal;
    double scale = 0;  // DesignScale, once the text height is known
};

}  // namespace kestrane
