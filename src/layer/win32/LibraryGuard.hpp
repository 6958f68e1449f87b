#pragma once
// Private to the Win32 backend: the guard around a call into a library, which the library's
// search and its calls share.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <string>

namespace kestrane::win32 {

// What ended a guarded call, as the system reported it.
struct GuardFrame {
    DWORD code = 0;
    void* instruction = nullptr;
    DWORD parameterCount = 0;
    ULONG_PTR parameters[2] = {};

    void Take(const EXCEPTION_RECORD* record)
    {
        code = record->ExceptionCode;
        instruction = record->ExceptionAddress;
        parameterCount = std::min<DWORD>(record->NumberParameters, 2);
        std::copy_n(record->ExceptionInformation, parameterCount, parameters);
    }
};

// Runs body(argument) under the guard: true when it returned, false with `frame` filled when a
// structured exception left it unhandled. Either way the direction flag is clear and the
// floating-point control state is as before the call afterwards; after a stack overflow the stack's
// guard page is put back.
bool RunGuarded(void (*body)(void*), void* argument, GuardFrame& frame);

// The full file name of `module` (nullptr: the program), as the system holds it, in UTF-16; empty
// when it cannot be told.
std::wstring ModuleFileName(HMODULE module);

// The file name, without its folder, of the module holding `address`; empty when none does.
std::string ModuleNameOf(const void* address);

// From here on, a structured exception that no handler takes on a thread other than the calling one
// (a library's own) ends that thread alone.
void EndOtherThreadsOnUnhandledFaults();

}  // namespace kestrane::win32
