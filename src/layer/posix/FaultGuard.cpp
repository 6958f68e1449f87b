#include "layer/posix/FaultGuard.hpp"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <iterator>
#include <memory>

#include "layer/common/ProcessorState.hpp"
#include "layer/posix/LibraryThreads.hpp"
#include "layer/posix/LoaderStepOver.hpp"

namespace kestrane::os::posix {

namespace {

// glibc's abort() takes its lock, unblocks SIGABRT, then resets its progress and releases the lock
// before it raises the signal, so a handler that jumps out leaves it ready for the next call (survived
// 40 times in a row here).
constexpr std::size_t kAltStackSize = 64 * 1024;

// The guarded call running on this thread.
struct Guard {
    sigjmp_buf recover;
    // The loader is running the library's start-up or clean-up code: a fault there is stepped
    // over, if it can be, rather than jumped out of.
    bool inLoader = false;
    // Stack frames at or above this address are the guard's own and its callers'.
    std::uintptr_t frame = 0;
    int steppedOver = 0;
};

thread_local Guard* t_guard = nullptr;
thread_local Fault t_fault;

// The C library's heap functions. glibc's heap checks (a block freed twice, a corrupted chunk) print
// their message and abort while the caller still holds the arena's lock, which is no recursive lock
// (glibc 2.36, malloc/malloc.c: _int_free -> malloc_printerr -> abort). Every public entry into the heap
// is one of these, and the C library's own callers (strdup, fopen, ...) go through them too.
struct CodeRange {
    std::uintptr_t begin = 0, end = 0;
};
constexpr const char* kHeapFunctions[] = {"malloc",        "free",           "calloc",      "realloc",
                                          "reallocarray",  "memalign",       "posix_memalign", "aligned_alloc",
                                          "valloc",        "pvalloc",        "malloc_usable_size", "malloc_trim",
                                          "mallinfo2",     "malloc_info",    "malloc_stats"};
CodeRange g_heapCode[std::size(kHeapFunctions)];

void FindHeapCode()
{
    static const bool found = [] {
        void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (!libc)
            return false;
        for (std::size_t i = 0; i < std::size(kHeapFunctions); ++i) {
            void* entry = dlsym(libc, kHeapFunctions[i]);
            Dl_info info{};
            void* symbol = nullptr;
            if (entry && dladdr1(entry, &info, &symbol, RTLD_DL_SYMENT) && symbol &&
                static_cast<const ElfW(Sym)*>(symbol)->st_size > 0) {
                const auto begin = reinterpret_cast<std::uintptr_t>(entry);
                g_heapCode[i] = {begin, begin + static_cast<const ElfW(Sym)*>(symbol)->st_size};
            }
        }
        dlclose(libc);
        return true;
    }();
    (void)found;
}

bool InHeapCode(std::uintptr_t address)
{
    for (const CodeRange& r : g_heapCode)
        if (address >= r.begin && address < r.end)
            return true;
    return false;
}

struct HeapWalk {
    bool pastSignal = false;
    bool inHeap = false;
};

// From the interrupted instruction outward, through the C library's frames only: whether any of them
// is a heap function's.
_Unwind_Reason_Code HeapStep(_Unwind_Context* context, void* data)
{
    HeapWalk& w = *static_cast<HeapWalk*>(data);
    int beforeInstruction = 0;
    std::uintptr_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
    if (!w.pastSignal) {
        if (!beforeInstruction)
            return _URC_NO_REASON;  // the handler's own frames
        w.pastSignal = true;
    } else if (!beforeInstruction && ip > 0) {
        --ip;  // a return address: the call lies before it (a call to a function that never returns ends a function)
    }
    if (!InLoaderCode(ip))
        return _URC_END_OF_STACK;
    if (InHeapCode(ip)) {
        w.inHeap = true;
        return _URC_END_OF_STACK;
    }
    return _URC_NO_REASON;
}

[[noreturn]] void EndForTheHeap()
{
    static const char text[] =
        "kestrane: the sensor library corrupted the C library's heap, which stays locked; the program ends\n";
    (void)!write(STDERR_FILENO, text, sizeof text - 1);
    _exit(0);
}

void OnFault(int sig, siginfo_t* info, void* context)
{
    Guard* const guard = t_guard;
    if (!guard) {
        // Another thread's fault or abort, not one of a guarded call: a library's thread ends the
        // program; any other takes the default course rather than jump through a null buffer.
        if (OnLibraryThread())
            EndForALibraryThread();
        signal(sig, SIG_DFL);
        return;
    }
    HeapWalk heap;
    _Unwind_Backtrace(HeapStep, &heap);
    if (heap.inHeap)
        EndForTheHeap();
    if (guard->inLoader && StepOver(context, guard->frame)) {
        ++guard->steppedOver;
        return;
    }
    void* pc = nullptr;
    bool write = false;
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    pc = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
    write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#endif
    t_fault = {sig, info->si_code, info->si_addr, pc, write};
    siglongjmp(guard->recover, 1);
}

// For one call: the fault handlers on an alternate stack, the fault signals unblocked (a fault
// while blocked would end the process whatever the handler); what was there before comes back.
class FaultHandlers {
public:
    FaultHandlers()
    {
        thread_local std::unique_ptr<unsigned char[]> altStack(new unsigned char[kAltStackSize]);
        stack_t ss{};
        ss.ss_sp = altStack.get();
        ss.ss_size = kAltStackSize;
        sigaltstack(&ss, &oldStack_);

        struct sigaction sa{};
        sa.sa_sigaction = OnFault;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        sigset_t faults;
        sigemptyset(&faults);
        for (std::size_t i = 0; i < std::size(kFaultSignals); ++i) {
            sigaction(kFaultSignals[i], &sa, &old_[i]);
            sigaddset(&faults, kFaultSignals[i]);
        }
        pthread_sigmask(SIG_UNBLOCK, &faults, &oldMask_);
    }
    ~FaultHandlers()
    {
        pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
        for (std::size_t i = 0; i < std::size(kFaultSignals); ++i)
            sigaction(kFaultSignals[i], &old_[i], nullptr);
        sigaltstack(&oldStack_, nullptr);
    }
    FaultHandlers(const FaultHandlers&) = delete;
    FaultHandlers& operator=(const FaultHandlers&) = delete;

private:
    struct sigaction old_[std::size(kFaultSignals)];
    stack_t oldStack_{};
    sigset_t oldMask_{};
};

// The C++ runtime's record of this thread's exceptions (the Itanium C++ ABI's __cxa_eh_globals): the
// ones being handled, innermost first, and how many are thrown and not yet caught. A library that
// ends in std::terminate has its exception entered as handled when it aborts; jumping out leaves it
// there, and std::current_exception() would return it ever after.
struct CxaGlobals {
    void* caughtExceptions;
    unsigned int uncaughtExceptions;
};

class ExceptionRecord {
public:
    ExceptionRecord() : saved_(*Globals()) {}

    // Ends the handling of every exception entered since (destroying it, as a catch block's end
    // would), then puts the count of uncaught ones back.
    void Restore() const
    {
        CxaGlobals* now = Globals();
        for (int i = 0; i < 1024 && now->caughtExceptions && now->caughtExceptions != saved_.caughtExceptions; ++i)
            abi::__cxa_end_catch();
        // One still handled elsewhere further in (never seen): left to leak rather than destroyed twice.
        now->caughtExceptions = saved_.caughtExceptions;
        now->uncaughtExceptions = saved_.uncaughtExceptions;
    }

private:
    static CxaGlobals* Globals() { return reinterpret_cast<CxaGlobals*>(abi::__cxa_get_globals()); }
    CxaGlobals saved_;
};

// In place of the C++ runtime's own terminate handler during a call: that one notes in a flag of its
// own that it runs, and from its second time on says "terminate called recursively" instead.
[[noreturn]] void AbortInLibrary()
{
    std::abort();
}

}  // namespace

[[gnu::noinline]] bool RunGuarded(void (*call)(void*), void* context, bool inLoader, Fault& fault, int* steppedOver)
{
    // Found now: the fault handler must not allocate.
    FindLoaderCode();
    FindHeapCode();
    Guard guard;
    guard.inLoader = inLoader;
    guard.frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    Guard* const outer = t_guard;
    const ProcessorState processor = ProcessorState::Save();
    const ExceptionRecord exceptions;
    const std::terminate_handler terminate = std::set_terminate(AbortInLibrary);
    const ThreadCensus census;
    volatile bool faulted = false;
    {
        FaultHandlers installed;
        t_guard = &guard;
        if (sigsetjmp(guard.recover, 1) == 0) {
            try {
                call(context);
            } catch (...) {
                processor.Restore();
                t_guard = outer;
                std::set_terminate(terminate);
                throw;
            }
            processor.Restore();
        } else {
            processor.Restore();
            faulted = true;
        }
        t_guard = outer;
    }
    std::set_terminate(terminate);
    if (faulted) {
        exceptions.Restore();
        fault = t_fault;
    }
    if (steppedOver)
        *steppedOver = guard.steppedOver;
    return !faulted;
}

}  // namespace kestrane::os::posix
