// Kestrane Demo for Windows: starts Kestrane with the simulator sensor library beside the sensor pad,
// for a computer without an accelerometer: dragging the pad's dot tilts the simulated computer and
// moves Kestrane's window. The simulator has to be called Sensor.dll beside the program, so the demo's
// Kestrane is the copy in demo\ beside this launcher; the pad is beside it. Ends the pad when Kestrane
// ends, and exits with Kestrane's exit code.
#include <windows.h>

#include <string>

#include "common/SystemMessage.hpp"

namespace {

using kestrane::tools::SystemMessage;

constexpr wchar_t kTitle[] = L"Kestrane Demo";

std::wstring OwnFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return L".";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/"));
}

// Starts `program` with the show command in `startup`; shows the reason in a box when it cannot.
bool Start(const std::wstring& program, STARTUPINFOW& startup, PROCESS_INFORMATION& process)
{
    std::wstring commandLine = L"\"" + program + L"\"";
    if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process)) {
        CloseHandle(process.hThread);
        return true;
    }
    const std::wstring text = L"Cannot start " + program + L": " + SystemMessage(GetLastError()) + L".";
    MessageBoxW(nullptr, text.c_str(), kTitle, MB_OK | MB_ICONERROR);
    return false;
}

BOOL CALLBACK CloseWindowOf(HWND window, LPARAM process)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == static_cast<DWORD>(process))
        PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

// Asks the pad to close as its close box would, then ends it should it not within a few seconds.
void EndPad(const PROCESS_INFORMATION& pad)
{
    EnumWindows(CloseWindowOf, static_cast<LPARAM>(pad.dwProcessId));
    if (WaitForSingleObject(pad.hProcess, 5000) != WAIT_OBJECT_0)
        TerminateProcess(pad.hProcess, 1);
    CloseHandle(pad.hProcess);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    const std::wstring folder = OwnFolder();

    // The pad goes with this launcher, should the launcher be ended from outside; Kestrane does not,
    // since it may hold unsaved text.
    HANDLE padJob = CreateJobObjectW(nullptr, nullptr);
    if (padJob) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(padJob, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    STARTUPINFOW padStartup{};
    padStartup.cb = sizeof padStartup;
    PROCESS_INFORMATION pad{};
    if (!Start(folder + L"\\sensorpad.exe", padStartup, pad))
        return 1;
    if (padJob)
        AssignProcessToJobObject(padJob, pad.hProcess);

    // Kestrane takes the show command this launcher was given (a shortcut's "Run: maximised").
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    startup.lpReserved = nullptr;
    startup.lpDesktop = nullptr;
    startup.lpTitle = nullptr;
    startup.cbReserved2 = 0;
    startup.lpReserved2 = nullptr;
    startup.dwFlags &= STARTF_USESHOWWINDOW;
    PROCESS_INFORMATION app{};
    if (!Start(folder + L"\\demo\\kestrane.exe", startup, app)) {
        EndPad(pad);
        return 1;
    }
    WaitForSingleObject(app.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(app.hProcess, &status);
    CloseHandle(app.hProcess);
    EndPad(pad);
    if (padJob)
        CloseHandle(padJob);
    return static_cast<int>(status);
}
