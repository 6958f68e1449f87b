#pragma once
// Private to the POSIX layer: running a call into a library so that a processor fault or an abort
// inside it comes back to the caller instead of ending the process.
#include <signal.h>

#include <type_traits>

namespace kestrane::os::posix {

// The processor faults, and SIGABRT: abort() raises it before it ends the process, and a library
// calls abort() itself or through the C++ runtime's terminate.
inline constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

struct Fault {
    int signal;
    int code;
    void* address;      // the address accessed, for a bad access
    void* instruction;  // where it happened
    bool write;
};

// Runs call(context) with handlers for the fault signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) on
// an alternate stack and those signals unblocked; handlers, stack and mask are put back afterwards.
// Returns false when a fault ended the call, with `fault` saying what it was; a C++ exception passes
// through. On every way out the direction flag and the floating-point control state are as they
// were before the call, and so is the C++ runtime's record of exceptions being handled (a library
// that ends in std::terminate leaves its exception there).
// `inLoader`: the call runs the loader, which runs the library's start-up or clean-up code; a fault
// there is stepped over where it can be (counted in `steppedOver`) and the call goes on.
// A fault inside the C library's heap functions (its own checks abort there on a corrupted heap)
// ends the process with exit code 0 at once: they hold the heap's lock, which no jump out of them
// releases, so the next allocation anywhere in the program would wait for ever. A fault on a thread
// the library started ends it with exit code 0 too (see LibraryThreads.hpp).
bool RunGuarded(void (*call)(void*), void* context, bool inLoader, Fault& fault, int* steppedOver = nullptr);

template <class Call>
bool RunGuarded(Call&& call, bool inLoader, Fault& fault, int* steppedOver = nullptr)
{
    return RunGuarded([](void* c) { (*static_cast<std::remove_reference_t<Call>*>(c))(); }, &call, inLoader, fault,
                      steppedOver);
}

}  // namespace kestrane::os::posix
