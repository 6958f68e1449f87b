#pragma once
#include <string>

namespace kestrane::os {

// A processor fault caught inside a guarded call, as every platform can describe it.
struct FaultRecord {
    // Abort: the code called abort(), on its own or through the C++ runtime's terminate.
    enum class Kind { BadAccess, IntegerDivideByZero, Arithmetic, IllegalInstruction, Abort, Other };

    Kind kind = Kind::Other;
    const void* instruction = nullptr;  // where it happened
    std::string module;                 // file name of the module holding the instruction; empty when unknown
    bool write = false;                 // a bad access: a write rather than a read
    const void* address = nullptr;      // a bad access: the address accessed
    std::string origin;                 // the platform's own name for it, "signal 8" or "exception C0000094"
};

// Throws the fault as the user is shown it: EAccessViolation for a bad access, naming the instruction's
// address and module, read or write and the address accessed; EExternalException for the others,
// naming what happened, where (an abort: only the module), and the platform's name for it.
[[noreturn]] void ThrowFault(const FaultRecord& fault);

}  // namespace kestrane::os
