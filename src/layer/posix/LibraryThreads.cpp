#include "layer/posix/LibraryThreads.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>

#include "layer/posix/FaultGuard.hpp"

namespace kestrane::os::posix {

namespace {

// The threads a library started: those that appeared while a call into it ran. Threads those threads
// start later are not known, nor is a library thread's stack overflow caught (it has no alternate
// stack): those end the program as the system ends it.
constexpr std::size_t kMaxLibraryThreads = 256;
std::atomic<pid_t> g_libraryThreads[kMaxLibraryThreads];
std::atomic<std::size_t> g_libraryThreadCount{0};
// While a call runs: the threads there were when it began, so one born during it is known as the
// library's before the call ends.
std::atomic<pid_t> g_threadsBefore[kMaxLibraryThreads];
std::atomic<std::size_t> g_threadsBeforeCount{0};
std::atomic<int> g_callsRunning{0};

pid_t ThisThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool Among(const std::atomic<pid_t>* list, std::size_t count, pid_t tid)
{
    for (std::size_t i = 0; i < std::min(count, kMaxLibraryThreads); ++i)
        if (list[i].load(std::memory_order_relaxed) == tid)
            return true;
    return false;
}

bool IsLibraryThread(pid_t tid)
{
    if (Among(g_libraryThreads, g_libraryThreadCount.load(), tid))
        return true;
    return g_callsRunning.load() > 0 && !Among(g_threadsBefore, g_threadsBeforeCount.load(), tid);
}

std::vector<pid_t> Threads()
{
    std::vector<pid_t> found;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            if (const long tid = std::atol(entry->d_name); tid > 0)
                found.push_back(static_cast<pid_t>(tid));
        closedir(tasks);
    }
    return found;
}

// Between calls: the fault handlers in place once a library has started a thread, passing every
// fault not on such a thread on to what was there before.
struct sigaction g_beforeWatch[std::size(kFaultSignals)];

void OnFaultBetweenCalls(int sig, siginfo_t* info, void* context)
{
    if (IsLibraryThread(ThisThread()))
        EndForALibraryThread();
    for (std::size_t i = 0; i < std::size(kFaultSignals); ++i) {
        if (kFaultSignals[i] != sig)
            continue;
        const struct sigaction& before = g_beforeWatch[i];
        if ((before.sa_flags & SA_SIGINFO) && before.sa_sigaction) {
            before.sa_sigaction(sig, info, context);
        } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
            before.sa_handler(sig);
        } else {
            // Put back, and the fault happens again as if no handler had been there.
            sigaction(sig, &before, nullptr);
        }
    }
}

void WatchLibraryThreads()
{
    static const bool installed = [] {
        struct sigaction sa{};
        sa.sa_sigaction = OnFaultBetweenCalls;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < std::size(kFaultSignals); ++i)
            sigaction(kFaultSignals[i], &sa, &g_beforeWatch[i]);
        return true;
    }();
    (void)installed;
}

}  // namespace

ThreadCensus::ThreadCensus() : before_(Threads())
{
    std::sort(before_.begin(), before_.end());
    if (g_callsRunning.fetch_add(1) == 0) {
        const std::size_t n = std::min(before_.size(), kMaxLibraryThreads);
        for (std::size_t i = 0; i < n; ++i)
            g_threadsBefore[i].store(before_[i], std::memory_order_relaxed);
        g_threadsBeforeCount.store(n);
    }
}

ThreadCensus::~ThreadCensus()
{
    bool started = false;
    for (pid_t tid : Threads()) {
        if (std::binary_search(before_.begin(), before_.end(), tid) ||
            Among(g_libraryThreads, g_libraryThreadCount.load(), tid))
            continue;
        const std::size_t at = g_libraryThreadCount.load();
        if (at < kMaxLibraryThreads) {
            g_libraryThreads[at].store(tid, std::memory_order_relaxed);
            g_libraryThreadCount.store(at + 1);
        }
        started = true;
    }
    if (started)
        WatchLibraryThreads();
    g_callsRunning.fetch_sub(1);
}

bool OnLibraryThread() { return IsLibraryThread(ThisThread()); }

void EndForALibraryThread()
{
    static const char text[] = "kestrane: a thread of the sensor library faulted; the program ends\n";
    (void)!write(STDERR_FILENO, text, sizeof text - 1);
    _exit(0);
}

}  // namespace kestrane::os::posix
