#include "layer/win32/FormWindow.hpp"

#include <algorithm>
#include <cmath>

#include "layer/CodePage.hpp"
#include "layer/Menus.hpp"
#include "layer/StdCtrls.hpp"

namespace kestrane {

namespace win32 {

namespace {

constexpr const char* kFormClass = "KestraneForm";

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        auto* creating = static_cast<TForm::Impl*>(create->lpCreateParams);
        // Known from the first message on: the window's messages go to it while it is being made.
        creating->hwnd = hwnd;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creating));
    }
    auto* impl = reinterpret_cast<TForm::Impl*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!impl || message == WM_NCCREATE)
        return DefWindowProcA(hwnd, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        impl->hwnd = nullptr;
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    LRESULT result = 0;
    GuardedCall(&impl->form, [&] { result = impl->Handle(message, wParam, lParam); });
    return result;
}

void RegisterFormClass()
{
    static const bool registered = [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = FormProc;
        wc.hInstance = Instance();
        wc.hIcon = MainIcon();
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kFormClass;
        return RegisterClassExA(&wc) != 0;
    }();
    if (!registered)
        win32::ThrowLastError();
}

BYTE Charset(const std::string& symbol)
{
    static const struct {
        const char* name;
        BYTE value;
    } kCharsets[] = {
        {"ANSI_CHARSET", ANSI_CHARSET},         {"DEFAULT_CHARSET", DEFAULT_CHARSET},
        {"SYMBOL_CHARSET", SYMBOL_CHARSET},     {"SHIFTJIS_CHARSET", SHIFTJIS_CHARSET},
        {"HANGEUL_CHARSET", HANGEUL_CHARSET},   {"GB2312_CHARSET", GB2312_CHARSET},
        {"CHINESEBIG5_CHARSET", CHINESEBIG5_CHARSET}, {"OEM_CHARSET", OEM_CHARSET},
    };
    for (const auto& c : kCharsets)
        if (symbol == c.name)
            return c.value;
    return DEFAULT_CHARSET;
}

// The offset of workspace coordinates (a minimised window's normal place) from screen coordinates:
// the work area's corner on the window's monitor.
POINT WorkspaceOffset(HWND hwnd)
{
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &info))
        return {0, 0};
    return {info.rcWork.left - info.rcMonitor.left, info.rcWork.top - info.rcMonitor.top};
}

// The window's frame rectangle as it stands when not minimised, in screen coordinates.
RECT NormalRect(HWND hwnd)
{
    RECT r{};
    if (!IsIconic(hwnd)) {
        GetWindowRect(hwnd, &r);
        return r;
    }
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    GetWindowPlacement(hwnd, &placement);
    r = placement.rcNormalPosition;
    const POINT offset = WorkspaceOffset(hwnd);
    OffsetRect(&r, offset.x, offset.y);
    return r;
}

}  // namespace

void ThrowLastError()
{
    const DWORD code = GetLastError();
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n ? std::string(text, n) : "Windows error " + std::to_string(code);
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    throw EOutOfResources(message);
}

HFONT MakeFont(const TFontDesign& design, double scale)
{
    // Negative: the characters' own height in pixels; positive: the whole cell's, as CreateFont
    // takes them both.
    int height = 0;
    if (design.height != 0) {
        const int32_t h = design.height < 0 ? -design.height : design.height;
        const int pixels = std::max(1, static_cast<int>(std::lround(static_cast<double>(h) * scale)));
        height = design.height < 0 ? -pixels : pixels;
    }
    std::string face = os::FromUtf8(design.name);
    face.resize(std::min<std::size_t>(face.size(), LF_FACESIZE - 1));
    return CreateFontA(height, 0, 0, 0, design.bold ? FW_BOLD : FW_NORMAL, design.italic, design.underline,
                       design.strikeOut, Charset(design.charset), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.c_str());
}

double PixelsPerInchScale(const TForm* form)
{
    const int design = form ? form->Design().pixelsPerInch : 96;
    HDC screen = GetDC(nullptr);
    const int density = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen)
        ReleaseDC(nullptr, screen);
    if (density <= 0 || design <= 0)
        return 1.0;
    return static_cast<double>(density) / design;
}

double DesignScale(const TForm* form)
{
    if (!form)
        return 1.0;
    TForm::Impl& impl = form->impl();
    const TForm::TDesign& design = form->Design();
    if (design.textHeight <= 0)
        return PixelsPerInchScale(form);
    // The window font, sized for this screen, measured against the layout's text height: a
    // substituted font of another height rescales everything the same way.
    if (impl.scale <= 0) {
        HFONT font = MakeFont(design.font, PixelsPerInchScale(form));
        HDC screen = GetDC(nullptr);
        SIZE size{};
        if (screen && font) {
            const HGDIOBJ previous = SelectObject(screen, font);
            GetTextExtentPoint32A(screen, "0", 1, &size);
            SelectObject(screen, previous);
        }
        if (screen)
            ReleaseDC(nullptr, screen);
        if (font)
            DeleteObject(font);
        impl.scale = size.cy > 0 ? static_cast<double>(size.cy) / design.textHeight : PixelsPerInchScale(form);
    }
    return impl.scale;
}

namespace {

BOOL CALLBACK DisableTaskWindow(HWND hwnd, LPARAM list)
{
    if (IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
        EnableWindow(hwnd, FALSE);
    }
    return TRUE;
}

}  // namespace

TaskWindowsDisabled::TaskWindowsDisabled() : active_(GetActiveWindow())
{
    EnumThreadWindows(GetCurrentThreadId(), DisableTaskWindow, reinterpret_cast<LPARAM>(&disabled_));
}

TaskWindowsDisabled::~TaskWindowsDisabled()
{
    for (HWND hwnd : disabled_)
        if (IsWindow(hwnd))
            EnableWindow(hwnd, TRUE);
    if (active_ && IsWindow(active_))
        SetActiveWindow(active_);
}

}  // namespace win32

TForm::Impl::~Impl()
{
    if (hwnd)
        DestroyWindow(hwnd);  // takes its menu bar along
    else if (menuBar)
        DestroyMenu(menuBar);
}

void TForm::Impl::CreateHidden()
{
    win32::RegisterFormClass();
    const TForm::TDesign& design = form.Design();
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT, width = CW_USEDEFAULT, height = CW_USEDEFAULT;
    if (!design.defaultPosition) {
        const double scale = win32::DesignScale(&form);
        auto at = [&](int32_t v) { return static_cast<int>(std::lround(v * scale)); };
        x = at(design.bounds.left);
        y = at(design.bounds.top);
        width = std::max(1, at(design.bounds.width));
        height = std::max(1, at(design.bounds.height));
    }
    hwnd = CreateWindowExA(0, win32::kFormClass, form.Caption().c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, x, y,
                           width, height, nullptr, menuBar, win32::Instance(), this);
    if (!hwnd)
        win32::ThrowLastError();
    for (int i = 0; i < form.ComponentCount(); ++i)
        if (auto* memo = dynamic_cast<TMemo*>(form.Components(i)))
            win32::CreateMemoWindow(*memo, form);
    if (fillClient) {
        RECT client{};
        GetClientRect(hwnd, &client);
        fillClient(client.right, client.bottom);
    }
}

namespace {

// Fills a menu bar or a menu with the items under `parent`, each shown with its access key; the
// items get their command identifiers from `items`.
void AddItems(HMENU into, TMenuItem* parent, std::vector<TMenuItem*>& items)
{
    for (int i = 0; i < parent->Count(); ++i) {
        TMenuItem* item = parent->Items(i);
        const std::string text = item->ShownCaption();
        if (item->Count() > 0) {
            HMENU submenu = CreatePopupMenu();
            AddItems(submenu, item, items);
            AppendMenuA(into, MF_STRING | MF_POPUP, reinterpret_cast<UINT_PTR>(submenu), text.c_str());
        } else {
            items.push_back(item);
            AppendMenuA(into, MF_STRING, items.size(), text.c_str());
        }
    }
}

}  // namespace

void TForm::Impl::BuildMenuBar(TMainMenu* menu)
{
    HMENU old = menuBar;
    items.clear();
    menuBar = nullptr;
    if (menu) {
        menuBar = CreateMenu();
        AddItems(menuBar, menu->Items(), items);
    }
    if (hwnd) {
        ::SetMenu(hwnd, menuBar);
        DrawMenuBar(hwnd);
    }
    if (old)
        DestroyMenu(old);
}

POINT TForm::Impl::Position() const
{
    if (pendingPosition && IsIconic(hwnd))
        return *pendingPosition;
    const RECT r = win32::NormalRect(hwnd);
    return {r.left, r.top};
}

void TForm::Impl::MoveTo(POINT p)
{
    if (!IsIconic(hwnd)) {
        pendingPosition.reset();
        pendingCorrections = 0;
        SetWindowPos(hwnd, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    pendingPosition = p;
    pendingCorrections = 0;
    // A minimised window keeps where it will stand when restored; moving that place leaves it
    // minimised.
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    GetWindowPlacement(hwnd, &placement);
    const POINT offset = win32::WorkspaceOffset(hwnd);
    OffsetRect(&placement.rcNormalPosition, p.x - offset.x - placement.rcNormalPosition.left,
               p.y - offset.y - placement.rcNormalPosition.top);
    placement.flags = 0;
    placement.showCmd = IsWindowVisible(hwnd) ? SW_SHOWMINNOACTIVE : SW_HIDE;
    SetWindowPlacement(hwnd, &placement);
}

namespace {
// Puts a restored window where the moves made while it was minimised left it.
constexpr UINT kApplyPendingPosition = WM_APP + 1;
}  // namespace

LRESULT TForm::Impl::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE:
        // The form decides what closing means; the window itself never just goes away.
        form.Close();
        return 0;
    case WM_COMMAND:
        if (HIWORD(wParam) == 0 && lParam == 0) {
            const std::size_t id = LOWORD(wParam);
            if (id >= 1 && id <= items.size())
                items[id - 1]->Click();
            return 0;
        }
        break;
    case WM_WINDOWPOSCHANGED:
        // A window manager may put a restored window back where it stood before it was minimised,
        // after the restore: the place the moves left it wins once more.
        if (pendingPosition && pendingCorrections > 0 && !IsIconic(hwnd)) {
            const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
            if ((pos->flags & SWP_NOMOVE) == 0 && (pos->x != pendingPosition->x || pos->y != pendingPosition->y)) {
                --pendingCorrections;
                PostMessageA(hwnd, kApplyPendingPosition, 0, 0);
            }
        }
        break;
    case kApplyPendingPosition:
        // Posted, so that the move happens outside the window system's own handling of the restore.
        if (pendingPosition && !IsIconic(hwnd)) {
            const POINT p = *pendingPosition;
            if (pendingCorrections == 0)
                pendingPosition.reset();
            SetWindowPos(hwnd, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return 0;
    case WM_SIZE:
        if (wParam == SIZE_MINIMIZED)
            return 0;
        if (fillClient)
            fillClient(LOWORD(lParam), HIWORD(lParam));
        if (pendingPosition && pendingCorrections == 0) {
            // Restored: it goes where the moves made while it was minimised put it.
            pendingCorrections = 1;
            PostMessageA(hwnd, kApplyPendingPosition, 0, 0);
        }
        return 0;
    case WM_ENDSESSION:
        // The session ends (log-off, shut-down) and the system ends the program once this returns:
        // it ends here first, with 0, as on every other way out.
        if (wParam)
            ExitProcess(0);
        return 0;
    case WM_SETFOCUS:
        if (focusChild)
            SetFocus(focusChild);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace kestrane
