#include "layer/win32/LibraryGuard.hpp"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/PathParts.hpp"
#include "layer/Library.hpp"
#include "layer/common/Faults.hpp"
#include "layer/common/ProcessorState.hpp"
#include "layer/win32/CodePageNames.hpp"

// The guard around a call into a library is a structured exception handler of a frame of its own,
// below the caller's and above the library's: like __try/__except around the call, which MinGW's
// compiler does not offer. It sees only what the library's own frames left unhandled, so a library
// that handles its faults itself (or the system code it calls: COM, the loader) keeps doing so.
// Exceptions of the compiler's C++ runtime pass through it to the caller's catch. Anything else
// unwinds the library's frames, running their handlers, and the call returns as failed.
//
// A library that calls abort() raises no structured exception: the C runtime's abort() ends the
// process. That is also how a C++ exception ends when it cannot reach the caller's catch, which on
// 32-bit Windows is every exception of a library with its own copy of the C++ runtime: that copy
// unwinds with tables that only it knows, finds no handler beyond the library's own frames and calls
// std::terminate, and terminate calls abort() inside the library. The way out is the C runtime's:
// abort() is msvcrt.dll's, shared by the program and every MinGW-built library however much of the
// C++ runtime it carries, and it raises SIGABRT through msvcrt's signal table before it ends the
// process. So during the call a SIGABRT handler of ours raises a structured exception of our own
// code, which reaches the guard like a fault and unwinds the library's frames, msvcrt's and the
// handler's; the previous handler comes back after the call. (A library with a C runtime of its own,
// the universal one or a static copy, has its own signal table: its abort() still ends the process.
// Its C++ exceptions, if built by Microsoft's compiler, are structured exceptions the guard takes.)


using kestrane::win32::GuardFrame;

namespace {

// The codes GCC's C++ runtime throws, unwinds and cancels its exceptions with.
bool IsCppRuntimeCode(DWORD code)
{
    return code == 0x20474343 || code == 0x21474343 || code == 0x22474343;
}

// Our code for "the library called abort()": a customer code (bit 29), "KAB".
constexpr DWORD kLibraryAborted = 0xE04B4142;

// Guarded calls running on this thread.
thread_local int t_guardedCalls = 0;

void __cdecl OnAbort(int)
{
    // Another thread's abort: returning lets abort() end the process, as it would have without us.
    if (t_guardedCalls == 0)
        return;
    RaiseException(kLibraryAborted, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

// For one call: SIGABRT leaves the call through the guard, and the runtime's message about an abort
// goes to standard error (some versions of msvcrt.dll show it in a box of their own first in a GUI
// program). What was there before comes back on every way out.
class AbortGuard {
public:
    AbortGuard() : previousHandler_(std::signal(SIGABRT, OnAbort)), previousMode_(_set_error_mode(_OUT_TO_STDERR))
    {
        ++t_guardedCalls;
    }
    ~AbortGuard()
    {
        --t_guardedCalls;
        _set_error_mode(previousMode_);
        std::signal(SIGABRT, previousHandler_);
    }
    AbortGuard(const AbortGuard&) = delete;
    AbortGuard& operator=(const AbortGuard&) = delete;

private:
    void(__cdecl* previousHandler_)(int);
    int previousMode_;
};

}  // namespace

#if defined(_WIN64)

// KestraneGuardedRun(body, argument, frame): calls body(argument) and returns true. When a structured
// exception leaves body unhandled, KestraneGuardHandler records it in *frame and unwinds to
// KestraneGuardResume, which returns false. The address of *frame is kept at 32(%rsp), above the
// callee's home area, where the handler finds it from the establisher frame.
extern "C" {
bool KestraneGuardedRun(void (*body)(void*), void* argument, GuardFrame* frame);
EXCEPTION_DISPOSITION KestraneGuardHandler(EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT* context,
                                           void* dispatcherContext);
extern char KestraneGuardResume[];
}

asm(R"(
    .text
    .p2align 4
    .globl KestraneGuardedRun
    .def KestraneGuardedRun; .scl 2; .type 32; .endef
    .seh_proc KestraneGuardedRun
KestraneGuardedRun:
    subq $56, %rsp
    .seh_stackalloc 56
    .seh_endprologue
    .seh_handler KestraneGuardHandler, @except
    movq %r8, 32(%rsp)
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    movl $1, %eax
    addq $56, %rsp
    ret
    .globl KestraneGuardResume
KestraneGuardResume:
    xorl %eax, %eax
    addq $56, %rsp
    ret
    .seh_endproc
)");

extern "C" EXCEPTION_DISPOSITION KestraneGuardHandler(EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT*,
                                                      void* dispatcherContext)
{
    if ((record->ExceptionFlags & EXCEPTION_UNWIND) != 0 || IsCppRuntimeCode(record->ExceptionCode))
        return ExceptionContinueSearch;
    GuardFrame* frame = *reinterpret_cast<GuardFrame**>(static_cast<char*>(establisherFrame) + 32);
    frame->Take(record);
    auto* dispatcher = static_cast<DISPATCHER_CONTEXT*>(dispatcherContext);
    RtlUnwindEx(establisherFrame, KestraneGuardResume, record, nullptr, dispatcher->ContextRecord,
                dispatcher->HistoryTable);
    return ExceptionContinueSearch;
}

namespace {

bool RunFramed(void (*body)(void*), void* argument, GuardFrame& frame)
{
    return KestraneGuardedRun(body, argument, &frame);
}

}  // namespace

#else

namespace {

// An exception registration record on the thread's chain (fs:0), with what the handler needs after it.
struct Registration {
    Registration* next;
    void* handler;
    GuardFrame* frame;
    void* resume[5];  // for __builtin_setjmp
};

}  // namespace

// KestraneUnwindTo(frame, record): RtlUnwind to `frame`, which runs the handlers of the registrations
// above it and unlinks them (the dispatcher's among them), so `frame` heads the chain again. RtlUnwind
// need not keep the caller's registers, so they are kept here, as the C runtimes do around it.
extern "C" void __cdecl KestraneUnwindTo(void* frame, EXCEPTION_RECORD* record);

asm(R"(
    .text
    .p2align 4
    .globl _KestraneUnwindTo
    .def _KestraneUnwindTo; .scl 2; .type 32; .endef
_KestraneUnwindTo:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl %ebp
    pushl $0
    pushl 12(%ebp)
    pushl $1f
    pushl 8(%ebp)
    call *__imp__RtlUnwind@16
1:
    popl %ebp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

extern "C" EXCEPTION_DISPOSITION __cdecl KestraneGuardHandler(EXCEPTION_RECORD* record, void* establisherFrame,
                                                              CONTEXT*, void*)
{
    if ((record->ExceptionFlags & EXCEPTION_UNWIND) != 0 || IsCppRuntimeCode(record->ExceptionCode))
        return ExceptionContinueSearch;
    auto* registration = static_cast<Registration*>(establisherFrame);
    registration->frame->Take(record);
    // Back into the guarded call's frame, never to the dispatcher.
    KestraneUnwindTo(registration, record);
    __builtin_longjmp(registration->resume, 1);
}

namespace {

// The head of the thread's exception registration chain, the first word of its information block.
void* ChainHead()
{
    void* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void SetChainHead(void* head) { asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }

// Takes the registration off the chain on every way out: a return, a recovery, a C++ exception.
class Unlink {
public:
    explicit Unlink(Registration& registration) : registration_(registration) {}
    ~Unlink() { SetChainHead(registration_.next); }
    Unlink(const Unlink&) = delete;
    Unlink& operator=(const Unlink&) = delete;

private:
    Registration& registration_;
};

bool RunFramed(void (*body)(void*), void* argument, GuardFrame& frame)
{
    Registration registration{};
    registration.handler = reinterpret_cast<void*>(&KestraneGuardHandler);
    registration.frame = &frame;
    registration.next = static_cast<Registration*>(ChainHead());
    const Unlink unlink(registration);
    if (__builtin_setjmp(registration.resume) != 0)
        return false;
    SetChainHead(&registration);
    body(argument);
    return true;
}

}  // namespace

#endif

namespace {

// Stack the system keeps for handling a stack overflow on this thread: the dispatcher, the guard's
// handler and the unwinding run in it. The system's default (Wine's: two pages) is too little.
constexpr ULONG kOverflowReserve = 64 * 1024;

// Puts the stack's guard page back after an overflow took it, as the C runtime's _resetstkoflw does:
// at the lowest page in use, but never inside the reserve, so that the next overflow is caught where
// the reserve still lies below it. Also makes a stack that starts with its guard page at the very
// bottom (Wine's main thread) keep the reserve. Wine's own _resetstkoflw puts the guard page at the
// current page instead, which costs a fault for every page of the stack at each overflow.
void ResetStackGuard()
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const std::uintptr_t page = system.dwPageSize;
    MEMORY_BASIC_INFORMATION region{};
    const auto here = reinterpret_cast<std::uintptr_t>(&region);
    if (!VirtualQuery(&region, &region, sizeof region))
        return;
    const auto base = reinterpret_cast<std::uintptr_t>(region.AllocationBase);
    // The stack in use is committed from its lowest page up: find that page.
    std::uintptr_t lowest = base;
    for (;;) {
        if (!VirtualQuery(reinterpret_cast<void*>(lowest), &region, sizeof region) ||
            reinterpret_cast<std::uintptr_t>(region.AllocationBase) != base)
            return;
        if (region.State == MEM_COMMIT && (region.Protect & PAGE_NOACCESS) == 0)
            break;
        lowest = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (lowest >= here)
            return;
    }
    const std::uintptr_t reserve = (std::uintptr_t{kOverflowReserve} + page - 1) / page * page;
    const std::uintptr_t guard = std::max(lowest, base + page + reserve);
    // Frames in use lie above the page below the current one.
    if (guard + page > (here & ~(page - 1)) - page)
        return;
    if (!VirtualQuery(reinterpret_cast<void*>(guard), &region, sizeof region) || (region.Protect & PAGE_GUARD) != 0)
        return;
    DWORD previous = 0;
    VirtualProtect(reinterpret_cast<void*>(guard), page, PAGE_READWRITE | PAGE_GUARD, &previous);
}

// Puts the processor state a call found back when it ends, whichever way it ends: the library's
// return, the guard's recovery, a C++ exception passing through.
class ProcessorStateKept {
public:
    ProcessorStateKept() : saved_(kestrane::os::ProcessorState::Save()) {}
    ~ProcessorStateKept() { saved_.Restore(); }
    ProcessorStateKept(const ProcessorStateKept&) = delete;
    ProcessorStateKept& operator=(const ProcessorStateKept&) = delete;

private:
    kestrane::os::ProcessorState saved_;
};

// The thread the program runs on, whose faults keep their usual course.
DWORD g_programThread = 0;
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;

// The last handler of every thread. A fault no handler of a library's own thread took would end the
// process with the fault's code, text not yet saved and all; that thread alone ends instead. It may
// hold a lock of the library's then, which a later call waits for: a frozen read, which Quit still
// ends, rather than lost text.
LONG WINAPI OnUnhandledFault(EXCEPTION_POINTERS* pointers)
{
    if (GetCurrentThreadId() != g_programThread)
        ExitThread(0);
    return g_previousFilter ? g_previousFilter(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

namespace kestrane::win32 {

bool RunGuarded(void (*body)(void*), void* argument, GuardFrame& frame)
{
    thread_local const bool reserved = [] {
        ULONG size = kOverflowReserve;
        const bool set = SetThreadStackGuarantee(&size) != 0;
        ResetStackGuard();
        return set;
    }();
    static_cast<void>(reserved);
    const AbortGuard abortGuard;
    // Made after the abort guard, so it is put back before anything else of ours runs.
    const ProcessorStateKept state;
    if (RunFramed(body, argument, frame))
        return true;
    if (frame.code == EXCEPTION_STACK_OVERFLOW)
        ResetStackGuard();
    return false;
}

std::wstring ModuleFileName(HMODULE module)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string ModuleNameOf(const void* address)
{
    HMODULE module = nullptr;
    if (!address || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                            GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                        static_cast<LPCWSTR>(address), &module))
        return {};
    const std::wstring path = ModuleFileName(module);
    if (path.empty())
        return {};
    // Split as UTF-16, where a separator is one; the name shown has no look-alike of one either.
    const std::size_t slash = path.find_last_of(L"\\/");
    return CodePageTextForShowing(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

void EndOtherThreadsOnUnhandledFaults()
{
    if (g_programThread != 0)
        return;
    g_programThread = GetCurrentThreadId();
    g_previousFilter = SetUnhandledExceptionFilter(OnUnhandledFault);
}

}  // namespace kestrane::win32

namespace kestrane::os {

using win32::ModuleNameOf;
using win32::RunGuarded;

namespace {

FaultRecord Describe(const GuardFrame& frame)
{
    FaultRecord record;
    record.instruction = frame.instruction;
    record.module = ModuleNameOf(frame.instruction);
    char origin[32];
    std::snprintf(origin, sizeof origin, "exception %08lX", static_cast<unsigned long>(frame.code));
    record.origin = origin;
    switch (frame.code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_STACK_OVERFLOW:
        // The parameters: 0 read, 1 write, 8 execution; then the address accessed.
        record.kind = FaultRecord::Kind::BadAccess;
        record.write = frame.parameterCount >= 1 && frame.parameters[0] == 1;
        record.address = frame.parameterCount >= 2 ? reinterpret_cast<const void*>(frame.parameters[1]) : nullptr;
        break;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        record.kind = FaultRecord::Kind::IntegerDivideByZero;
        break;
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
        record.kind = FaultRecord::Kind::Arithmetic;
        break;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
        record.kind = FaultRecord::Kind::IllegalInstruction;
        break;
    case kLibraryAborted:
        record.kind = FaultRecord::Kind::Abort;
        record.origin = "abort";
        break;
    default:
        record.kind = FaultRecord::Kind::Other;
        break;
    }
    return record;
}

}  // namespace

int32_t CallSensorEntry(SensorEntryPoint entry, void* record)
{
    struct Call {
        SensorEntryPoint entry;
        void* record;
        int32_t result;
    } call{entry, record, 0};
    GuardFrame frame;
    const auto body = [](void* p) {
        auto* c = static_cast<Call*>(p);
        c->result = c->entry(c->record);
    };
    if (RunGuarded(body, &call, frame))
        return call.result;
    FaultRecord fault = Describe(frame);
    // abort() lies in the C runtime; the library is the one that called it.
    if (fault.kind == FaultRecord::Kind::Abort)
        fault.module = ModuleNameOf(reinterpret_cast<const void*>(entry));
    ThrowFault(fault);
}

}  // namespace kestrane::os
