#pragma once
#include <cstddef>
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
// EExternalException thrown from here, and so does a library that ends itself with abort(): the
// C++ runtime does that for an exception it cannot pass on, which is every exception a 32-bit
// Windows library with its own copy of the runtime throws. Other C++ exceptions pass through
// unchanged. The fault signals are unblocked for the call, whatever the thread's mask held; signal
// handlers, the alternate signal stack and the signal mask are restored after every call (once a library
// has started threads of its own, fault handlers stay in place between calls: a fault on such a thread
// ends the program with exit code 0, and any other goes on to what was there before). However it
// ends, the direction flag is clear and the floating-point control state (SSE and x87) is what it was
// before, and no exception of the library's stays recorded as being handled. A library that breaks the
// C library's heap, whose checks abort while they hold its lock, ends the program with exit code 0:
// nothing could allocate memory again.
int32_t CallSensorEntry(SensorEntryPoint entry, void* record);

// Memory for a block a library fills: `size` zero bytes that end where an inaccessible page begins,
// in pages of their own with an inaccessible page before them too, so a library that writes past them
// faults inside its guarded call instead of overwriting the program's memory. It stays in place
// for the object's life. Throws std::bad_alloc when the system has no memory for it.
class FencedBlock {
public:
    explicit FencedBlock(std::size_t size);
    ~FencedBlock();
    FencedBlock(const FencedBlock&) = delete;
    FencedBlock& operator=(const FencedBlock&) = delete;

    unsigned char* Data() const { return data_; }

private:
    void* mapping_ = nullptr;
    std::size_t mappingSize_ = 0;
    unsigned char* data_ = nullptr;
};

}  // namespace kestrane::os
