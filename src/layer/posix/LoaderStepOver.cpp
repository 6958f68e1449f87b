/*
 * Finds where the dynamic loader's and the C library's executable segments lie and, on x86-64,
 * unwinds from inside a fault handler to the innermost frame in that code whose callee lay outside
 * it, then rewrites the interrupted register context so that returning from the handler resumes
 * there, as if the callee had returned. LoaderCode builds its table on the first call, so
 * FindLoaderCode has to run before any handler uses InLoaderCode. On other architectures StepOver
 * always returns false.
 */
#include "layer/posix/LoaderStepOver.hpp"

#include <link.h>
#include <sys/auxv.h>
#include <ucontext.h>
#include <unwind.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace kestrane::os::posix {

namespace {

struct CodeRange {
    std::uintptr_t begin, end;
};

const std::vector<CodeRange>& LoaderCode()
{
    static const std::vector<CodeRange> ranges = [] {
        std::vector<CodeRange> found;
        dl_iterate_phdr(
            [](dl_phdr_info* info, std::size_t, void* data) {
                const char* name = info->dlpi_name ? info->dlpi_name : "";
                const char* slash = std::strrchr(name, '/');
                const std::string_view base = slash ? slash + 1 : name;
                // The loader is recognised by its load base matching the interpreter base the
                // kernel passed in the auxiliary vector; the C library is recognised by a base
                // name starting with "libc.so.".
                const bool loader = info->dlpi_addr == getauxval(AT_BASE);
                if (!loader && base.substr(0, 8) != "libc.so.")
                    return 0;
                auto& out = *static_cast<std::vector<CodeRange>*>(data);
                for (int i = 0; i < info->dlpi_phnum; ++i) {
                    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                    // Only loadable, executable segments count, shifted by the object's load bias.
                    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X))
                        out.push_back({info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz});
                }
                return 0;
            },
            &found);
        return found;
    }();
    return ranges;
}

#if defined(__x86_64__)

// The walk from the fault up the stack to the innermost library function the loader called.
struct Walk {
    std::uintptr_t limit;
    bool pastSignal = false;
    bool calleeOutside = false;
    bool found = false;
    std::uintptr_t ip = 0, sp = 0;
    std::uintptr_t rbx = 0, rbp = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
};

_Unwind_Reason_Code WalkStep(_Unwind_Context* context, void* data)
{
    Walk& w = *static_cast<Walk*>(data);
    int beforeInstruction = 0;
    const std::uintptr_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
    if (!w.pastSignal) {
        // The handler's own frames come first; the interrupted frame is the one marked as such.
        if (beforeInstruction) {
            w.pastSignal = true;
            // Remembers whether the faulting frame itself lies outside loader code, for the frame
            // above it.
            w.calleeOutside = !InLoaderCode(ip);
        }
        return _URC_NO_REASON;
    }
    // The unwinder's frame address here is the callee's: the stack pointer once the callee returned.
    const std::uintptr_t calleeFrame = _Unwind_GetCFA(context);
    // Stops once the callee's frame reaches `limit`, so frames at or above it are never chosen.
    if (calleeFrame >= w.limit)
        return _URC_END_OF_STACK;
    const bool inside = InLoaderCode(ip);
    // A loader frame directly above a frame outside it is the return point of a function the
    // loader called.
    if (inside && w.calleeOutside) {
        w.found = true;
        w.ip = ip;
        w.sp = calleeFrame;
        // DWARF numbers of the registers a callee must preserve.
        w.rbx = _Unwind_GetGR(context, 3);
        w.rbp = _Unwind_GetGR(context, 6);
        w.r12 = _Unwind_GetGR(context, 12);
        w.r13 = _Unwind_GetGR(context, 13);
        w.r14 = _Unwind_GetGR(context, 14);
        w.r15 = _Unwind_GetGR(context, 15);
        return _URC_END_OF_STACK;
    }
    // Carries this frame's side to the next step up, so each test compares adjacent frames only.
    w.calleeOutside = !inside;
    return _URC_NO_REASON;
}

#endif

}  // namespace

void FindLoaderCode()
{
    LoaderCode();
}

bool InLoaderCode(std::uintptr_t address)
{
    for (const CodeRange& r : LoaderCode())
        if (address >= r.begin && address < r.end)
            return true;
    return false;
}

#if defined(__x86_64__)

bool StepOver(void* context, std::uintptr_t limit)
{
    Walk w{limit};
    _Unwind_Backtrace(WalkStep, &w);
    if (!w.found)
        return false;
    greg_t* r = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    // Only the instruction pointer, the stack pointer and the callee-saved registers are replaced.
    // The others, including rax, keep the values they had at the fault.
    r[REG_RIP] = static_cast<greg_t>(w.ip);
    r[REG_RSP] = static_cast<greg_t>(w.sp);
    r[REG_RBX] = static_cast<greg_t>(w.rbx);
    r[REG_RBP] = static_cast<greg_t>(w.rbp);
    r[REG_R12] = static_cast<greg_t>(w.r12);
    r[REG_R13] = static_cast<greg_t>(w.r13);
    r[REG_R14] = static_cast<greg_t>(w.r14);
    r[REG_R15] = static_cast<greg_t>(w.r15);
    return true;
}

#else

bool StepOver(void*, std::uintptr_t) { return false; }

#endif

}  // namespace kestrane::os::posix
