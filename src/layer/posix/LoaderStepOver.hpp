#pragma once
// Private to the POSIX layer: leaving a library's start-up or clean-up code that faulted by returning
// to the loader that called it, rather than jumping out of the loader.
#include <cstdint>

namespace kestrane::os::posix {

// Finds where the dynamic loader's and the C library's code lies, once: call it before a guarded
// call, since a fault handler must not allocate.
void FindLoaderCode();

// Whether `address` lies in the dynamic loader's or the C library's code (found by FindLoaderCode).
bool InLoaderCode(std::uintptr_t address);

// From a fault handler, with the handler's `context`: makes the library function that the loader (or
// the C library, which runs the clean-ups a library registered) called and that faulted return to
// its caller, as if it had finished, so the loader completes its own work and releases its lock.
// Frames at or above `limit` are not looked at. False when no such function lies between the fault
// and `limit`.
bool StepOver(void* context, std::uintptr_t limit);

}  // namespace kestrane::os::posix
