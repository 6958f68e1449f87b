#include "layer/Library.hpp"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layer/common/Faults.hpp"

namespace kestrane::os {

namespace {

std::string ProgramFolder()
{
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0)
        return {};
    path.resize(static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

enum class Found { Nothing, Loadable, NotLoadable };

// Opening a pipe for reading waits for a writer that never comes, and a device may answer
// anything: only a regular file is handed to the loader.
Found Look(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return Found::Nothing;
    return S_ISREG(st.st_mode) ? Found::Loadable : Found::NotLoadable;
}

// What to hand to dlopen for `fileName`, or nothing when the name leads to no loadable file.
std::optional<std::string> Locate(const char* fileName)
{
    if (std::strchr(fileName, '/') != nullptr) {
        if (Look(fileName) != Found::Loadable)
            return std::nullopt;
        return std::string(fileName);
    }
    // Without a known folder of our own, "/" + name would load from the root folder.
    const std::string folder = ProgramFolder();
    if (!folder.empty()) {
        const std::string local = folder + "/" + fileName;
        switch (Look(local)) {
        case Found::Loadable: return local;
        case Found::NotLoadable: return std::nullopt;
        case Found::Nothing: break;
        }
    }
    // The system's search starts with LD_LIBRARY_PATH, the one part of it a user sets; the first
    // file of that name there is the one the loader would open. (An empty entry is the current
    // folder.)
    if (const char* list = std::getenv("LD_LIBRARY_PATH")) {
        std::string_view rest = list;
        while (true) {
            const std::size_t end = std::min(rest.find_first_of(":;"), rest.size());
            const std::string_view folderName = rest.substr(0, end);
            const Found found = Look((folderName.empty() ? std::string(".") : std::string(folderName)) + "/" + fileName);
            if (found == Found::NotLoadable)
                return std::nullopt;
            if (found == Found::Loadable || end == rest.size())
                break;
            rest.remove_prefix(end + 1);
        }
    }
    return std::string(fileName);
}

// The processor faults, and SIGABRT: abort() raises it before it ends the process, and a library
// calls abort() itself or through the C++ runtime's terminate. glibc's abort() takes its lock, unblocks
// SIGABRT, then resets its progress and releases the lock before it raises the signal, so a handler
// that jumps out leaves it ready for the next call (survived 40 times in a row here).
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kAltStackSize = 64 * 1024;

struct Fault {
    int signal;
    int code;
    void* address;      // the address accessed, for a bad access
    void* instruction;  // where it happened
    bool write;
};

// The guarded call running on this thread.
struct Guard {
    sigjmp_buf recover;
    // The loader is running the library's start-up or clean-up code: a fault there is stepped
    // over, if it can be, rather than jumped out of (see StepOver).
    bool inLoader = false;
    // Stack frames at or above this address are the guard's own and its callers'.
    uintptr_t frame = 0;
    int steppedOver = 0;
};

thread_local Guard* t_guard = nullptr;
thread_local Fault t_fault;

// Where the dynamic loader's and the C library's code lies: they are what calls a library's
// start-up and clean-up functions (the C library runs the C++ clean-ups a library registered).
struct CodeRange {
    uintptr_t begin, end;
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
                const bool loader = info->dlpi_addr == getauxval(AT_BASE);
                if (!loader && base.substr(0, 8) != "libc.so.")
                    return 0;
                auto& out = *static_cast<std::vector<CodeRange>*>(data);
                for (int i = 0; i < info->dlpi_phnum; ++i) {
                    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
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

bool InLoaderCode(uintptr_t address)
{
    for (const CodeRange& r : LoaderCode())
        if (address >= r.begin && address < r.end)
            return true;
    return false;
}

#if defined(__x86_64__)

// The walk from the fault up the stack to the innermost library function the loader called.
struct Walk {
    uintptr_t limit;
    bool pastSignal = false;
    bool calleeOutside = false;
    bool found = false;
    uintptr_t ip = 0, sp = 0;
    uintptr_t rbx = 0, rbp = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
};

_Unwind_Reason_Code WalkStep(_Unwind_Context* context, void* data)
{
    Walk& w = *static_cast<Walk*>(data);
    int beforeInstruction = 0;
    const uintptr_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
    if (!w.pastSignal) {
        // The handler's own frames come first; the interrupted frame is the one marked as such.
        if (beforeInstruction) {
            w.pastSignal = true;
            w.calleeOutside = !InLoaderCode(ip);
        }
        return _URC_NO_REASON;
    }
    // The unwinder's frame address here is the callee's: the stack pointer once the callee returned.
    const uintptr_t calleeFrame = _Unwind_GetCFA(context);
    if (calleeFrame >= w.limit)
        return _URC_END_OF_STACK;
    const bool inside = InLoaderCode(ip);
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
    w.calleeOutside = !inside;
    return _URC_NO_REASON;
}

// Makes the library function that the loader called and that faulted return to the loader, as if
// it had finished: the loader then completes its own work and releases its lock, which jumping out
// of it would leave taken (and its list of libraries half updated). False when no such function
// lies between the fault and the guard.
bool StepOver(void* context, uintptr_t limit)
{
    Walk w{limit};
    _Unwind_Backtrace(WalkStep, &w);
    if (!w.found)
        return false;
    greg_t* r = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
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

bool StepOver(void*, uintptr_t) { return false; }

#endif

void OnFault(int sig, siginfo_t* info, void* context)
{
    Guard* const guard = t_guard;
    if (!guard) {
        // Another thread's fault or abort, not one of a guarded call: let it take the default course
        // rather than jump through a null buffer.
        signal(sig, SIG_DFL);
        return;
    }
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
class FaultGuard {
public:
    FaultGuard()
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
    ~FaultGuard()
    {
        pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
        for (std::size_t i = 0; i < std::size(kFaultSignals); ++i)
            sigaction(kFaultSignals[i], &old_[i], nullptr);
        sigaltstack(&oldStack_, nullptr);
    }
    FaultGuard(const FaultGuard&) = delete;
    FaultGuard& operator=(const FaultGuard&) = delete;

private:
    struct sigaction old_[std::size(kFaultSignals)];
    stack_t oldStack_{};
    sigset_t oldMask_{};
};

// Runs `call` under the guard. Returns false when a fault ended it (t_fault says what); inside the
// loader, faults stepped over are counted in `steppedOver` and the call goes on.
template <class Call>
[[gnu::noinline]] bool RunGuarded(Call&& call, bool inLoader, int* steppedOver = nullptr)
{
    if (inLoader)
        LoaderCode();  // found now: the fault handler must not allocate
    Guard guard;
    guard.inLoader = inLoader;
    guard.frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    Guard* const outer = t_guard;
    volatile bool faulted = false;
    {
        FaultGuard installed;
        t_guard = &guard;
        if (sigsetjmp(guard.recover, 1) == 0) {
            try {
                call();
            } catch (...) {
                t_guard = outer;
                throw;
            }
        } else {
            faulted = true;
        }
        t_guard = outer;
    }
    if (steppedOver)
        *steppedOver = guard.steppedOver;
    return !faulted;
}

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
    const std::optional<std::string> path = Locate(fileName);
    if (!path)
        return nullptr;
    void* module = nullptr;
    int steppedOver = 0;
    bool completed = false;
    try {
        completed = RunGuarded([&] { module = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL); }, true, &steppedOver);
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
    try {
        if (!RunGuarded([module] { dlclose(module); }, true))
            g_loaderUnsafe = true;
    } catch (...) {
        g_loaderUnsafe = true;
    }
}

int32_t CallSensorEntry(SensorEntryPoint entry, void* record)
{
    volatile int32_t result = 0;
    if (!RunGuarded([&] { result = entry(record); }, false))
        ThrowFault(t_fault, reinterpret_cast<const void*>(entry));
    return result;
}

FencedBlock::FencedBlock(std::size_t size)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t pages = (size + page - 1) / page;
    mappingSize_ = (pages + 2) * page;
    void* mapping = mmap(nullptr, mappingSize_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        throw std::bad_alloc();
    auto* first = static_cast<unsigned char*>(mapping) + page;
    if (mprotect(first, pages * page, PROT_READ | PROT_WRITE) != 0) {
        munmap(mapping, mappingSize_);
        throw std::bad_alloc();
    }
    mapping_ = mapping;
    data_ = first + pages * page - size;
}

FencedBlock::~FencedBlock()
{
    munmap(mapping_, mappingSize_);
}

}  // namespace kestrane::os
