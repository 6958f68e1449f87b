#pragma once
#include <cstdint>

namespace kestrane::os {

// The processor state a called library can leave changed behind it and the calling code relies on:
// the direction flag, which every calling convention wants clear at a call and a return (string
// instructions in our code and the system's would run backwards), and the floating-point control
// state (MXCSR and the x87 control word: which exceptions are masked, rounding, precision). A library
// that unmasks an exception would have the next inexact result in anyone's code raise it.
// Saved before each call into a library, put back after it, whichever way the call ended.
struct ProcessorState {
#if defined(__i386__) || defined(__x86_64__)
    std::uint32_t mxcsr = 0;
    std::uint16_t x87 = 0;

    static ProcessorState Save() noexcept
    {
        ProcessorState s;
        __asm__ volatile("stmxcsr %0" : "=m"(s.mxcsr));
        __asm__ volatile("fnstcw %0" : "=m"(s.x87));
        return s;
    }

    // The exception flags raised meanwhile are cleared first: with them left set, loading a control
    // word that unmasks one would raise it at the next floating-point instruction.
    void Restore() const noexcept
    {
        __asm__ volatile("cld\n\tfnclex\n\tfldcw %0" : : "m"(x87));
        __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
    }
#else
    static ProcessorState Save() noexcept { return {}; }
    void Restore() const noexcept {}
#endif
};

}  // namespace kestrane::os
