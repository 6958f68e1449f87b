#include "layer/Library.hpp"

#include <dlfcn.h>
#include <signal.h>

#include <cstring>
#include <optional>
#include <string>

#include "layer/common/Faults.hpp"
#include "layer/posix/FaultGuard.hpp"
#include "layer/posix/LibrarySearch.hpp"

namespace kestrane::os {

namespace {

using posix::Fault;
using posix::RunGuarded;

// Set when a fault inside the loader could only be jumped out of: the loader's lock and its list
// of libraries may then be left as they were mid-load, so nothing more is loaded.
bool g_loaderUnsafe = false;

std::string ModuleOf(void* address)
{
    Dl_info info{};
    if (address && dladdr(address, &info) && info.dli_fname) {
        const char* slash = std::strrchr(info.dli_fname, '/');
        return slash ? slash + 1 : info.dli_fname;
    }
    return "?";
}

// `entry`: the function called, whose library an abort is put down to (abort() itself lies in the C
// library).
[[noreturn]] void ThrowFault(const Fault& f, const void* entry)
{
    FaultRecord record;
    record.instruction = f.instruction;
    record.module = ModuleOf(f.signal == SIGABRT ? const_cast<void*>(entry) : f.instruction);
    record.origin = "signal " + std::to_string(f.signal);
    if (f.signal == SIGABRT) {
        record.kind = FaultRecord::Kind::Abort;
    } else if (f.signal == SIGSEGV || f.signal == SIGBUS) {
        record.kind = FaultRecord::Kind::BadAccess;
        record.write = f.write;
        record.address = f.address;
    } else if (f.signal == SIGFPE) {
        record.kind = f.code == FPE_INTDIV ? FaultRecord::Kind::IntegerDivideByZero : FaultRecord::Kind::Arithmetic;
    } else {
        record.kind = FaultRecord::Kind::IllegalInstruction;
    }
    ThrowFault(record);
}

}  // namespace

ModuleHandle LoadModule(const char* fileName)
{
    if (g_loaderUnsafe)
        return nullptr;
    const std::optional<std::string> path = posix::LocateLibrary(fileName);
    if (!path)
        return nullptr;
    void* module = nullptr;
    int steppedOver = 0;
    bool completed = false;
    Fault fault{};
    try {
        completed =
            RunGuarded([&] { module = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL); }, true, fault, &steppedOver);
    } catch (...) {
        // Thrown out of a start-up function, through the loader.
    }
    if (!completed) {
        g_loaderUnsafe = true;
        return nullptr;
    }
    if (module && steppedOver > 0) {
        // Half started is not started: what it did set up goes with it.
        ReleaseModule(module);
        return nullptr;
    }
    return module;
}

void* FindEntry(ModuleHandle module, const char* name)
{
    return module ? dlsym(module, name) : nullptr;
}

void ReleaseModule(ModuleHandle module)
{
    if (!module)
        return;
    Fault fault{};
    try {
        if (!RunGuarded([module] { dlclose(module); }, true, fault))
            g_loaderUnsafe = true;
    } catch (...) {
        g_loaderUnsafe = true;
    }
}

int32_t CallSensorEntry(SensorEntryPoint entry, void* record)
{
    int32_t result = 0;
    Fault fault{};
    if (!RunGuarded([&] { result = entry(record); }, false, fault))
        ThrowFault(fault, reinterpret_cast<const void*>(entry));
    return result;
}

}  // namespace kestrane::os
