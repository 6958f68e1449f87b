// Preloaded into the program (LD_PRELOAD) to measure how long its GUI thread keeps events waiting.
// A thread of its own posts an event to the application every millisecond. Each wait longer than
// 2 ms goes to the file that KESTRANE_STALLLOG names as "wait <posted> <handled>", and every
// 100 ms or so an "alive <handled>" line tells that the thread answers (steady clock, nanoseconds,
// as the tick log and Python's time.monotonic_ns).
#include <time.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

constexpr long long kReported = 2'000'000;
constexpr long long kAlivePeriod = 100'000'000;

long long Now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

std::FILE* g_log = nullptr;
long long g_lastAlive = 0;
std::atomic<bool> g_stop{false};
std::thread* g_thread = nullptr;  // never destroyed: it may be joined by the last code to run

void Stop()
{
    g_stop = true;
    if (g_thread && g_thread->joinable())
        g_thread->join();
    if (g_log)
        std::fclose(g_log);
    g_log = nullptr;
}

void Handled(long long posted)
{
    const long long now = Now();
    static bool first = true;
    if (first) {
        first = false;
        qAddPostRoutine(Stop);
    }
    if (now - posted > kReported)
        std::fprintf(g_log, "wait %lld %lld\n", posted, now);
    if (now - g_lastAlive > kAlivePeriod) {
        std::fprintf(g_log, "alive %lld\n", now);
        g_lastAlive = now;
    }
    std::fflush(g_log);
}

void Probe()
{
    QCoreApplication* app = nullptr;
    while (!g_stop && !(app = QCoreApplication::instance()))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Let the application finish being made before events are posted to it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    while (!g_stop) {
        auto handled = std::make_shared<std::atomic<bool>>(false);
        const long long posted = Now();
        QMetaObject::invokeMethod(
            app,
            [handled, posted] {
                Handled(posted);
                *handled = true;
            },
            Qt::QueuedConnection);
        while (!g_stop && !*handled)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

__attribute__((constructor)) void Start()
{
    const char* path = std::getenv("KESTRANE_STALLLOG");
    if (!path || !(g_log = std::fopen(path, "w")))
        return;
    g_thread = new std::thread(Probe);
}

// Should the application never come, or not be destroyed, the thread still ends with the process.
__attribute__((destructor)) void End()
{
    g_stop = true;
    if (g_thread && g_thread->joinable())
        g_thread->join();
}

}  // namespace
