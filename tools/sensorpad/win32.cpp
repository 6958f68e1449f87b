// The sensor pad for Windows: drag the dot (or move the sliders, with the mouse or the arrow keys) to
// set the readings the simulator library reports; double-click the square or press Rest to put the
// sensor back at rest. The same pad as on Linux, on the plain Windows API.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "common/SystemMessage.hpp"
#include "simulator/SharedReadings.hpp"

namespace {

using kestrane::tools::SystemMessage;

using kestrane::simulator::kResting;
using kestrane::simulator::Readings;
using kestrane::simulator::SharedFile;

constexpr wchar_t kTitle[] = L"Kestrane sensor pad";

// Readings from the centre of the square to its edge: about 8 g, up to 181 pixels of displacement.
// The sliders reach the whole range.
constexpr int kPadSpan = 8192;

// The window's layout in pixels.
constexpr int kMargin = 8;
constexpr int kSide = 200;
constexpr int kSlider = 30;
constexpr int kValuesHeight = 36;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 26;

enum : int { kSquareId = 1, kFirstId, kSecondId, kValuesId, kRestId };

uint16_t ClampReading(double value)
{
    return static_cast<uint16_t>(std::clamp(value, 0.0, 65535.0));
}

// Where a reading stands along an edge of `length` pixels from `start`.
int Along(int reading, int start, int length)
{
    const double t = std::clamp((reading - kResting) / (2.0 * kPadSpan) + 0.5, 0.0, 1.0);
    return start + static_cast<int>(t * length + 0.5);
}

struct Pad {
    SharedFile file;
    Readings current;
    HWND window = nullptr;
    HWND square = nullptr;
    HWND first = nullptr;   // vertical slider: the first axis, larger downwards as in the square
    HWND second = nullptr;  // horizontal slider: the second axis
    HWND values = nullptr;
    HWND focus = nullptr;  // the control that had the keyboard when the pad was last left

    // One place that writes the section and shows the readings everywhere.
    void Apply(Readings r)
    {
        current = r;
        file.Store(r);
        InvalidateRect(square, nullptr, TRUE);
        SendMessageW(first, TBM_SETPOS, TRUE, r.first);
        SendMessageW(second, TBM_SETPOS, TRUE, r.second);
        wchar_t text[96];
        std::swprintf(text, 96, L"First axis (vertical) %u\nSecond axis (horizontal) %u", unsigned{r.first},
                      unsigned{r.second});
        SetWindowTextW(values, text);
    }
};

Pad g_pad;

// The square with the dot: horizontal position is the second-axis reading (which moves the window's
// left edge), vertical position the first-axis reading (its top edge).
LRESULT CALLBACK SquareProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT r;
        GetClientRect(window, &r);
        FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
        HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
        HGDIOBJ oldPen = SelectObject(dc, pen);
        HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
        Rectangle(dc, 0, 0, r.right, r.bottom);
        MoveToEx(dc, r.right / 2, 0, nullptr);
        LineTo(dc, r.right / 2, r.bottom);
        MoveToEx(dc, 0, r.bottom / 2, nullptr);
        LineTo(dc, r.right, r.bottom / 2);
        const int x = Along(g_pad.current.second, 0, r.right - 1);
        const int y = Along(g_pad.current.first, 0, r.bottom - 1);
        SelectObject(dc, GetStockObject(NULL_PEN));
        SelectObject(dc, GetSysColorBrush(COLOR_HIGHLIGHT));
        Ellipse(dc, x - 8, y - 8, x + 9, y + 9);
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        DeleteObject(pen);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_LBUTTONDOWN:
        SetCapture(window);
        [[fallthrough]];
    case WM_MOUSEMOVE:
        if (wParam & MK_LBUTTON) {
            RECT r;
            GetClientRect(window, &r);
            const auto reading = [](int offset, int length) {
                return ClampReading(kResting + (static_cast<double>(offset) / length - 0.5) * 2.0 * kPadSpan);
            };
            const int x = static_cast<short>(LOWORD(lParam));
            const int y = static_cast<short>(HIWORD(lParam));
            g_pad.Apply({reading(y, r.bottom), reading(x, r.right)});
        }
        return 0;
    case WM_LBUTTONUP:
        ReleaseCapture();
        return 0;
    case WM_LBUTTONDBLCLK:
        g_pad.Apply(Readings{});
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND Child(const wchar_t* className, const wchar_t* text, DWORD style, int x, int y, int width, int height,
           HWND parent, int id)
{
    return CreateWindowExW(0, className, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

BOOL CALLBACK SetFont(HWND child, LPARAM font)
{
    SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(font), FALSE);
    return TRUE;
}

LRESULT CALLBACK PadProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        g_pad.window = window;
        g_pad.square = Child(L"KestraneSensorPadSquare", L"", 0, kMargin, kMargin, kSide, kSide, window, kSquareId);
        g_pad.first = Child(TRACKBAR_CLASSW, L"First axis", TBS_VERT | TBS_NOTICKS | WS_TABSTOP,
                            kMargin + kSide + 4, kMargin, kSlider, kSide, window, kFirstId);
        g_pad.second = Child(TRACKBAR_CLASSW, L"Second axis", TBS_HORZ | TBS_NOTICKS | WS_TABSTOP, kMargin,
                             kMargin + kSide + 4, kSide, kSlider, window, kSecondId);
        for (HWND slider : {g_pad.first, g_pad.second}) {
            SendMessageW(slider, TBM_SETRANGEMIN, FALSE, 0);
            SendMessageW(slider, TBM_SETRANGEMAX, FALSE, 65535);
            SendMessageW(slider, TBM_SETPAGESIZE, 0, 1000);
        }
        const int below = kMargin + kSide + 4 + kSlider + 4;
        g_pad.values = Child(L"STATIC", L"", SS_LEFT, kMargin, below, kSide + kSlider, kValuesHeight, window, kValuesId);
        Child(L"BUTTON", L"&Rest", BS_PUSHBUTTON | WS_TABSTOP, kMargin, below + kValuesHeight + 4, kButtonWidth,
              kButtonHeight, window, kRestId);
        EnumChildWindows(window, SetFont, reinterpret_cast<LPARAM>(GetStockObject(DEFAULT_GUI_FONT)));
        g_pad.Apply(g_pad.file.Load());
        return 0;
    }
    case WM_HSCROLL:
    case WM_VSCROLL: {
        const auto slider = reinterpret_cast<HWND>(lParam);
        const auto value = static_cast<uint16_t>(SendMessageW(slider, TBM_GETPOS, 0, 0));
        if (slider == g_pad.first)
            g_pad.Apply({value, g_pad.current.second});
        else if (slider == g_pad.second)
            g_pad.Apply({g_pad.current.first, value});
        return 0;
    }
    case WM_ACTIVATE:
        // The keyboard comes back to the control that had it, at first a slider, where the arrow keys
        // tilt; Tab moves it on.
        if (LOWORD(wParam) == WA_INACTIVE) {
            if (HWND focus = GetFocus(); focus && IsChild(window, focus))
                g_pad.focus = focus;
        } else {
            SetFocus(g_pad.focus ? g_pad.focus : g_pad.second);
        }
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == kRestId) {
            g_pad.Apply(Readings{});
            return 0;
        }
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand)
{
    if (!g_pad.file.OpenForWriting()) {
        const std::wstring text = L"Cannot use the shared readings: " + SystemMessage(GetLastError()) + L".";
        MessageBoxW(nullptr, text.c_str(), kTitle, MB_OK | MB_ICONERROR);
        return 1;
    }
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);

    WNDCLASSEXW square{};
    square.cbSize = sizeof square;
    square.style = CS_DBLCLKS;
    square.lpfnWndProc = SquareProc;
    square.hInstance = instance;
    square.hCursor = LoadCursorW(nullptr, IDC_CROSS);
    square.lpszClassName = L"KestraneSensorPadSquare";
    RegisterClassExW(&square);

    WNDCLASSEXW pad{};
    pad.cbSize = sizeof pad;
    pad.lpfnWndProc = PadProc;
    pad.hInstance = instance;
    pad.hIcon = LoadIconW(instance, L"MAINICON");
    pad.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    pad.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    pad.lpszClassName = L"KestraneSensorPad";
    RegisterClassExW(&pad);

    // Narrow, so that it fits beside a new editor window on a small screen.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    // Any tilt moves Kestrane's window right and down, over where the pad stands: keep the pad in sight.
    const DWORD exStyle = WS_EX_TOPMOST;
    RECT frame{0, 0, kMargin + kSide + 4 + kSlider + kMargin,
               kMargin + kSide + 4 + kSlider + 4 + kValuesHeight + 4 + kButtonHeight + kMargin};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // At the right edge of the work area, in the quarter of it that a new editor window leaves free.
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    HWND window = CreateWindowExW(exStyle, pad.lpszClassName, kTitle, style, area.right - width - 8, area.top + 8,
                                  width, height, nullptr, nullptr, instance, nullptr);
    if (!window)
        return 1;
    ShowWindow(window, showCommand);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(window, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
