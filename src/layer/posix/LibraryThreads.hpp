#pragma once
// Private to the POSIX layer: the threads a sensor library starts, and what a fault on one of them does.
#include <vector>

#include <sys/types.h>

namespace kestrane::os::posix {

// Around each call into a library: notes the threads there were, and afterwards takes every thread
// that appeared meanwhile for one the library started. Once there is such a thread, fault handlers
// stay in place between calls (handing every other fault on to what was there before).
class ThreadCensus {
public:
    ThreadCensus();
    ~ThreadCensus();
    ThreadCensus(const ThreadCensus&) = delete;
    ThreadCensus& operator=(const ThreadCensus&) = delete;

private:
    std::vector<pid_t> before_;
};

// From a fault handler: whether the calling thread is one a library started (one that appeared
// during a call still running counts too).
bool OnLibraryThread();

// Ends the program with exit code 0, saying why on the standard error. Ending only that thread would
// leave whatever it held (the C library's locks, the library's own) held for ever, and the next read or
// allocation waiting on it: a frozen program is worse than one that ended.
[[noreturn]] void EndForALibraryThread();

}  // namespace kestrane::os::posix
