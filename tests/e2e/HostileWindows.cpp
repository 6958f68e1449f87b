// What another program on the same desktop can do to Kestrane's windows, for the Windows end-to-end
// tests. Each command prints what it did and ends with 0 when it found what it acts on:
//   kestrane-hostile post-end     posts WM_CLOSE, the close command and WM_QUIT to each hidden window
//                                 of Kestrane's (the application window, the timers' message-only ones)
//   kestrane-hostile hold-clipboard STOPFILE
//                                 opens the clipboard and keeps it open until STOPFILE exists (at most
//                                 five minutes); prints "held" once it has it
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::vector<HWND> WindowsOfClass(HWND parent, const char* className)
{
    std::vector<HWND> found;
    for (HWND w = FindWindowExA(parent, nullptr, className, nullptr); w; w = FindWindowExA(parent, w, className, nullptr))
        found.push_back(w);
    return found;
}

int PostEnd()
{
    // The application window is a top-level window; the timers' windows are message-only ones.
    const std::vector<HWND> application = WindowsOfClass(nullptr, "KestraneApplication");
    const std::vector<HWND> timers = WindowsOfClass(HWND_MESSAGE, "KestraneTimer");
    for (const std::vector<HWND>* windows : {&application, &timers}) {
        for (HWND w : *windows) {
            PostMessageA(w, WM_CLOSE, 0, 0);
            PostMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0);
            PostMessageA(w, WM_QUIT, 0, 0);
        }
    }
    std::printf("posted to %zu application and %zu timer windows\n", application.size(), timers.size());
    return !application.empty() && !timers.empty() ? 0 : 1;
}

int HoldClipboard(const char* stopFile)
{
    bool open = false;
    for (int i = 0; i < 100 && !open; ++i) {
        open = OpenClipboard(nullptr);
        if (!open)
            Sleep(50);
    }
    if (!open) {
        std::printf("the clipboard cannot be opened\n");
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    for (int i = 0; i < 6000 && GetFileAttributesA(stopFile) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(50);
    CloseClipboard();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "post-end") == 0)
        return PostEnd();
    if (argc == 3 && std::strcmp(argv[1], "hold-clipboard") == 0)
        return HoldClipboard(argv[2]);
    std::fprintf(stderr, "usage: kestrane-hostile post-end | hold-clipboard STOPFILE\n");
    return 2;
}
