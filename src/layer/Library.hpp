#pragma once
#include <cstdint>

// The sensor entry point's calling convention: on 32-bit Windows the system's own (stdcall, the
// library removes the argument), elsewhere the platform's only one.
#if defined(_WIN32) && !defined(_WIN64)
#define KESTRANE_SENSOR_CALL __stdcall
#else
#define KESTRANE_SENSOR_CALL
#endif

namespace kestrane::os {

using ModuleHandle = void*;
using SensorEntryPoint = int32_t(KESTRANE_SENSOR_CALL*)(void* record);

// Loads a library by bare file name: the program's own folder first, then the system's search.
// Returns null when it cannot be loaded: none is found, the name found is not a regular file (a
// pipe there would never answer), or the library faults while it starts. Its start-up and
// clean-up code runs under the same guard as CallSensorEntry; a library that faulted starting is
// released again at once.
ModuleHandle LoadModule(const char* fileName);

// Looks an entry point up by name; null when absent.
void* FindEntry(ModuleHandle module, const char* name);

// Releases a library. A fault in its clean-up code is ignored and the release completes.
void ReleaseModule(ModuleHandle module);

// Calls a sensor library's entry point. A processor fault inside the call (bad access, arithmetic
// fault, illegal instruction, stack overflow) comes back as an EAccessViolation or
// EExternalException thrown from here; C++ exceptions pass through unchanged. The fault signals are
// unblocked for the call, whatever the thread's mask held; signal handlers, the alternate signal
// stack and the signal mask are restored after every call.
int32_t CallSensorEntry(SensorEntryPoint entry, void* record);

}  // namespace kestrane::os
