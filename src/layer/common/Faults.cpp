/*
 * Turns a FaultRecord into a thrown exception carrying a readable message. A bad access becomes
 * EAccessViolation, naming the instruction, module, read or write, and the address accessed. An
 * abort becomes EExternalException naming the module and the platform's name for the fault, and
 * any other kind gets a phrase of its own plus the instruction's address.
 */
#include "layer/common/Faults.hpp"

#include <cstdio>

#include "layer/Exceptions.hpp"

namespace kestrane::os {

void ThrowFault(const FaultRecord& fault)
{
    // snprintf cuts a longer message to 511 characters and a terminating zero.
    char text[512];
    // An unknown module is shown as "?".
    const char* module = fault.module.empty() ? "?" : fault.module.c_str();
    if (fault.kind == FaultRecord::Kind::BadAccess) {
        std::snprintf(text, sizeof text, "Access violation at address %p in module '%s'. %s of address %p",
                      fault.instruction, module, fault.write ? "Write" : "Read", fault.address);
        throw EAccessViolation(text);
    }
    if (fault.kind == FaultRecord::Kind::Abort) {
        std::snprintf(text, sizeof text, "Abnormal termination in module '%s' (%s)", module, fault.origin.c_str());
        throw EExternalException(text);
    }
    const char* what = "External exception";
    switch (fault.kind) {
    case FaultRecord::Kind::IntegerDivideByZero:
        what = "Integer divide by zero";
        break;
    case FaultRecord::Kind::Arithmetic:
        what = "Arithmetic fault";
        break;
    case FaultRecord::Kind::IllegalInstruction:
        what = "Illegal instruction";
        break;
    default:
        break;
    }
    std::snprintf(text, sizeof text, "%s at address %p in module '%s' (%s)", what, fault.instruction, module,
                  fault.origin.c_str());
    throw EExternalException(text);
}

}  // namespace kestrane::os
