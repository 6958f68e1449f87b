// The Win32 text window at 800 x 600, code page CP932, under the system's display: a document set
// and painted for the first time, its rows laid out in the background (through the message loop, as
// the program does), and keystrokes typed and painted in the middle of it, wrapped and unwrapped.
// Prints a table; asserts nothing.
//   wine-run.sh PREFIX view_window_bench.exe     (on a display: scripts/with-display.sh)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "layer/Forms.hpp"
#include "layer/win32/TextWindow.hpp"

namespace kestrane {

void GuardedCall(TObject*, const std::function<void()>& action) noexcept
{
    try {
        action();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "a window message threw: %s\n", e.what());
    }
}

}  // namespace kestrane

namespace {

const std::string kJapanese = "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67\x81\x41\x8A\xBF"
                              "\x8E\x9A\x82\xC6\x82\xA9\x82\xC8\x82\xCC\x8D\xAC\x82\xB6\x82\xC1\x82\xBD\x95\xB6\x81\x42";

std::string Make(const std::string& unit, std::size_t size)
{
    std::string text;
    text.reserve(size + unit.size());
    while (text.size() < size)
        text += unit;
    text.resize(size);
    return text;
}

double Now()
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void Measure(const char* name, const std::string& bytes, bool wrap)
{
    HWND parent = CreateWindowExW(0, L"STATIC", L"view_window_bench", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(parent, SW_SHOW);
    RECT client;
    GetClientRect(parent, &client);
    kestrane::win32::TextWindow text;
    text.SetBounds(0, 0, client.right, client.bottom);
    text.Create(parent);
    text.Editor().SetCharset("CP932");
    text.SetFont(CreateFontW(-24, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, L"MS PGothic"));
    text.SetWordWrap(wrap);
    const HWND w = text.Handle();
    SetFocus(w);

    const double setStart = Now();
    text.SetBytes(bytes);
    UpdateWindow(w);
    const double firstPaint = Now() - setStart;

    // The background layout, slice by slice, until its timer stops.
    const double layoutStart = Now();
    double lastSlice = layoutStart;
    int slices = 0;
    MSG msg;
    while (Now() - lastSlice < 500) {
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            continue;
        }
        const bool slice = msg.hwnd == w && msg.message == WM_TIMER;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        if (slice) {
            ++slices;
            lastSlice = Now();
        }
    }
    const double layout = lastSlice - layoutStart;

    // Keystrokes in the middle, each painted before the next; typing and deleting by turns.
    text.Editor().SetSelection(bytes.size() / 2, bytes.size() / 2);
    UpdateWindow(w);
    const int keys = 40;
    double total = 0, worst = 0;
    for (int i = 0; i < keys; ++i) {
        const double start = Now();
        if (i % 2 == 0)
            SendMessageW(w, WM_CHAR, L'x', 1);
        else
            SendMessageW(w, WM_KEYDOWN, VK_BACK, 1);
        UpdateWindow(w);
        const double took = Now() - start;
        total += took;
        worst = std::max(worst, took);
    }
    std::printf("%-34s %-9s %10.1f %10.1f %7d %10.2f %10.2f\n", name, wrap ? "wrapped" : "unwrapped", firstPaint, layout,
                slices, total / keys, worst);
    std::fflush(stdout);
    DestroyWindow(parent);
}

}  // namespace

int main()
{
    std::string lines = "The quick brown fox jumps over the lazy dog, again and again and again, x.\r\n";
    lines.insert(lines.size() - 2, 80 - lines.size(), 'x');
    const struct {
        const char* name;
        std::string bytes;
    } documents[] = {
        {"lines, 20 MB", Make(lines, 20'000'000)},
        {"Japanese lines, 20 MB", Make(kJapanese + kJapanese.substr(0, 36) + "\r\n", 20'000'000)},
        {"a line of words, 5 MB", Make("words of a single long line ", 5'000'000)},
        {"a line without spaces, 5 MB", Make("abcdefghijklmnopqrstuvwxyz0123456789", 5'000'000)},
    };
    std::printf("%-34s %-9s %10s %10s %7s %10s %10s\n", "document", "rows", "first ms", "layout ms", "slices",
                "key ms", "worst ms");
    for (const auto& d : documents)
        for (bool wrap : {true, false})
            Measure(d.name, d.bytes, wrap);
}
