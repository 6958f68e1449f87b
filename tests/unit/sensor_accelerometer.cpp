// The Accelerometer through the real loader and real fixture libraries. CTest runs this binary once
// per fixture, with the library search path (LD_LIBRARY_PATH, or WINEPATH under Wine) naming the
// fixture's folder (or an empty one) and a filter for the matching suite: Scripted, NoEntry, Missing,
// StartFault, EndFault, Fifo (Linux only).
#ifndef _WIN32
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "TestLibrary.hpp"
#include "core/SensorRecord.hpp"
#include "core/Stabiliser.hpp"
#include "layer/Exceptions.hpp"
#include "system/sensor.hpp"

using kestrane::Accelerometer;

namespace {

// The scripted fixture, opened by the bare name the Accelerometer uses, so both reach the same copy.
class ScriptedSensor : public testing::Test {
protected:
    void SetUp() override
    {
        library_ = testlib::OpenLibrary("Sensor.dll");
        ASSERT_NE(library_, nullptr) << testlib::LibraryError();
        setScript_ = reinterpret_cast<int (*)(const char*)>(testlib::LibrarySymbol(library_, "KestraneFixtureSetScript"));
        callCount_ = reinterpret_cast<int (*)()>(testlib::LibrarySymbol(library_, "KestraneFixtureCallCount"));
        ASSERT_TRUE(setScript_ && callCount_) << "not the scripted fixture";
    }
    void TearDown() override
    {
        if (library_)
            testlib::CloseLibrary(library_);
    }

    void Script(const std::string& text) { ASSERT_EQ(setScript_(text.c_str()), 1) << text; }
    void* Library() const { return library_; }
    int Calls() const { return callCount_(); }

private:
    void* library_ = nullptr;
    int (*setScript_)(const char*) = nullptr;
    int (*callCount_)() = nullptr;
};

void ExpectReadings(const Accelerometer& a, int32_t first, int32_t second, const std::string& what)
{
    EXPECT_EQ(a.FirstAxisReading(), first) << what;
    EXPECT_EQ(a.SecondAxisReading(), second) << what;
}

#ifdef _WIN32
// The guard is a frame of the guarded call itself; what it changes of the process's is the C
// runtime's SIGABRT handler, which a marker handler of the test's own shows to be put back.
void __cdecl MarkerHandler(int) {}

class MarkedSignalState {
public:
    MarkedSignalState() : saved_(signal(SIGABRT, MarkerHandler)) {}
    ~MarkedSignalState() { signal(SIGABRT, saved_); }

    void ExpectIntact(const std::string& what) const
    {
        const auto now = signal(SIGABRT, MarkerHandler);
        EXPECT_EQ(reinterpret_cast<void*>(now), reinterpret_cast<void*>(MarkerHandler)) << what << ": SIGABRT handler";
    }

private:
    void(__cdecl* saved_)(int);
};
#else
// Marker handlers and an alternate stack of the test's own, so a guard that fails to put back what
// it found shows; the originals (the sanitizers' among them) come back at the end.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void MarkerHandler(int, siginfo_t*, void*) {}

class MarkedSignalState {
public:
    MarkedSignalState()
    {
        stack_t ours{};
        ours.ss_sp = stack_;
        ours.ss_size = sizeof stack_;
        sigaltstack(&ours, &savedStack_);
        struct sigaction sa {};
        sa.sa_sigaction = MarkerHandler;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < std::size(kFaultSignals); ++i)
            sigaction(kFaultSignals[i], &sa, &saved_[i]);
    }
    ~MarkedSignalState()
    {
        for (std::size_t i = 0; i < std::size(kFaultSignals); ++i)
            sigaction(kFaultSignals[i], &saved_[i], nullptr);
        sigaltstack(&savedStack_, nullptr);
    }

    void ExpectIntact(const std::string& what) const
    {
        for (int sig : kFaultSignals) {
            struct sigaction now {};
            sigaction(sig, nullptr, &now);
            EXPECT_EQ(reinterpret_cast<void*>(now.sa_sigaction), reinterpret_cast<void*>(MarkerHandler))
                << what << ": handler of signal " << sig;
            EXPECT_EQ(now.sa_flags & (SA_SIGINFO | SA_ONSTACK), SA_SIGINFO | SA_ONSTACK) << what;
        }
        stack_t now{};
        sigaltstack(nullptr, &now);
        EXPECT_EQ(now.ss_sp, static_cast<const void*>(stack_)) << what << ": alternate stack";
        EXPECT_EQ(now.ss_size, sizeof stack_) << what << ": alternate stack";
        EXPECT_EQ(now.ss_flags, 0) << what << ": alternate stack";
    }

private:
    alignas(16) unsigned char stack_[64 * 1024];
    stack_t savedStack_{};
    struct sigaction saved_[std::size(kFaultSignals)];
};

sigset_t FaultSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kFaultSignals)
        sigaddset(&set, sig);
    return set;
}

// The calling thread's signal mask, as one bit per signal.
uint64_t Mask()
{
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    uint64_t bits = 0;
    for (int sig = 1; sig < 64; ++sig)
        bits |= sigismember(&now, sig) == 1 ? uint64_t{1} << sig : 0;
    return bits;
}
#endif

// Another thread must still get through the loader: a fault inside it must not leave its lock taken.
// The thread is let go if it hangs, so the test fails instead of hanging too.
void ExpectTheLoaderFree(const std::string& what)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([done] {
        if (void* library = testlib::OpenLibrary(testlib::kSystemLibrary))
            testlib::CloseLibrary(library);
        *done = true;
    }).detach();
    for (int i = 0; i < 3000 && !*done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(*done) << what << ": another thread still waits for the loader";
}

bool SensorLibraryLoaded() { return testlib::LibraryLoaded("Sensor.dll"); }

}  // namespace

TEST_F(ScriptedSensor, CalibratesOnceAndReadsRelativeToIt)
{
    struct Row {
        const char* what;
        const char* script;
        int callsAfterConstruction;
        int32_t first, second;              // after construction
        int32_t updatedFirst, updatedSecond;  // after one more Update
    };
    const Row rows[] = {
        {"second read drifts from the calibration read", "1 1 1000 2000\n1 1 1003 1990\n", 2, 3, -10, 3, -10},
        {"full scale up from 0 is not wrapped", "2 1 0 0\n1 1 65535 65535\n", 2, 0, 0, 65535, 65535},
        {"65535 is not taken as -1", "2 1 65535 65535\n1 1 0 0\n", 2, 0, 0, -65535, -65535},
        {"calibration read returning 0 leaves no offset", "1 0 1000 2000\n1 1 500 700\n", 1, 0, 0, 500, 700},
        {"an update returning 0 still counts", "2 1 0 0\n1 0 10 20\n", 2, 0, 0, 10, 20},
    };
    for (const Row& r : rows) {
        Script(r.script);
        Accelerometer a;
        EXPECT_EQ(Calls(), r.callsAfterConstruction) << r.what;
        ExpectReadings(a, r.first, r.second, r.what);
        EXPECT_TRUE(a.Update()) << r.what;
        ExpectReadings(a, r.updatedFirst, r.updatedSecond, r.what);
    }
}

TEST_F(ScriptedSensor, FailedUpdateKeepsReadingsAndSignalStateAndTheNextOneWorks)
{
    for (const char* action : {"throw", "throw-std", "terminate", "overrun", "segv", "fpe", "overflow", "ill", "abort"}) {
        Script(std::string("1 1 1000 2000\n1 1 1003 1990\n1 1 1100 2200 ") + action + "\n1 1 1010 2020\n");
        const MarkedSignalState marked;
        Accelerometer a;
        ExpectReadings(a, 3, -10, action);
        marked.ExpectIntact(std::string(action) + ", after construction");
        EXPECT_FALSE(a.Update()) << action;
        ExpectReadings(a, 3, -10, action);
        marked.ExpectIntact(action);
        EXPECT_TRUE(a.Update()) << action;
        ExpectReadings(a, 10, 20, action);
        EXPECT_EQ(Calls(), 4) << action;
    }
}

#ifndef _WIN32
// A fault while the fault signals are blocked would end the process whatever the handler: each call
// gets them unblocked, and the caller's mask back afterwards.
TEST_F(ScriptedSensor, FaultSignalsAreUnblockedForEachCallAndTheMaskRestored)
{
    const struct {
        const char* what;
        const char* script;
        bool callerBlocks;
    } rows[] = {
        {"the library blocked them in an earlier call", "2 1 0 0\n1 1 5 5 block\n1 1 0 0 segv\n1 1 7 9\n", false},
        {"the caller has them blocked", "2 1 0 0\n1 1 5 5\n1 1 0 0 segv\n1 1 7 9\n", true},
    };
    for (const auto& r : rows) {
        Script(r.script);
        sigset_t saved;
        const sigset_t faults = FaultSignals();
        pthread_sigmask(r.callerBlocks ? SIG_BLOCK : SIG_UNBLOCK, &faults, &saved);
        const uint64_t before = Mask();
        {
            Accelerometer a;
            EXPECT_TRUE(a.Update()) << r.what;
            EXPECT_EQ(Mask(), before) << r.what << ": mask after a call";
            EXPECT_FALSE(a.Update()) << r.what;
            EXPECT_EQ(Mask(), before) << r.what << ": mask after a fault";
            EXPECT_TRUE(a.Update()) << r.what;
            ExpectReadings(a, 7, 9, r.what);
        }
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
}
#endif

TEST_F(ScriptedSensor, CalibrationFailureLeavesTheConstructor)
{
    enum Kind { Foreign, Standard, AccessViolation, External, Aborted };
    // A 32-bit Windows library unwinds with tables only its own copy of the C++ runtime knows: no
    // exception gets out of it, the runtime aborts inside it instead.
#if defined(_WIN32) && !defined(_WIN64)
    constexpr bool kExceptionsCross = false;
#else
    constexpr bool kExceptionsCross = true;
#endif
    const struct {
        const char* action;
        Kind kind;
    } rows[] = {{"throw", kExceptionsCross ? Foreign : Aborted},
                {"throw-std", kExceptionsCross ? Standard : Aborted},
                {"terminate", Aborted},
                {"abort", Aborted},
                {"overrun", AccessViolation},
                {"segv", AccessViolation},
                {"overflow", AccessViolation},
                {"fpe", External},
                {"ill", External}};
    for (const auto& r : rows) {
        Script(std::string("1 1 1000 2000 ") + r.action + "\n");
        Kind caught;
        std::string message;
        try {
            Accelerometer a;
            ADD_FAILURE() << r.action << ": construction completed";
            continue;
        } catch (const kestrane::EAccessViolation& e) {
            caught = AccessViolation;
            message = e.Message();
        } catch (const kestrane::EExternalException& e) {
            message = e.Message();
            caught = message.rfind("Abnormal termination in module 'Sensor.dll'", 0) == 0 ? Aborted : External;
        } catch (const std::runtime_error& e) {
            caught = Standard;
            message = e.what();
        } catch (...) {
            caught = Foreign;
        }
        EXPECT_EQ(caught, r.kind) << r.action << ": " << message;
        if (caught == AccessViolation || caught == External || caught == Aborted) {
            EXPECT_NE(message.find("'Sensor.dll'"), std::string::npos) << r.action << ": " << message;
        }
        EXPECT_EQ(Calls(), 1) << r.action;
    }
}

// Many faults in a row, half of them stack overflows: each must be recovered from with nothing left
// behind (the sanitizer build reports leaks), and the sensor must still work afterwards.
TEST_F(ScriptedSensor, SurvivesTwentyThousandFaults)
{
    constexpr int kFaults = 20000;
    std::string script = "2 1 1000 2000\n";
    for (int i = 0; i < kFaults; ++i)
        script += i % 2 ? "1 1 0 0 overflow\n" : (i % 4 ? "1 1 0 0 segv\n" : "1 1 0 0 fpe\n");
    script += "1 1 1001 2002\n";
    Script(script);
    Accelerometer a;
    int failed = 0;
    for (int i = 0; i < kFaults; ++i)
        failed += a.Update() ? 0 : 1;
    EXPECT_EQ(failed, kFaults);
    EXPECT_TRUE(a.Update());
    ExpectReadings(a, 1, 2, "after the faults");
}

// glibc's abort() can be left and called again; so can the Windows C runtime's, through its SIGABRT
// handler. Each abort is a failed read, the next good read works, and the program's own C++ runtime
// still throws and catches afterwards.
TEST_F(ScriptedSensor, SurvivesFortyAbortsInARow)
{
    for (const char* action : {"abort", "terminate"}) {
        Script(std::string("2 1 1000 2000\n40 1 0 0 ") + action + "\n1 1 1001 2002\n");
        const MarkedSignalState marked;
        Accelerometer a;
        int failed = 0;
        for (int i = 0; i < 40; ++i)
            failed += a.Update() ? 0 : 1;
        EXPECT_EQ(failed, 40) << action;
        marked.ExpectIntact(action);
        EXPECT_TRUE(a.Update()) << action;
        ExpectReadings(a, 1, 2, action);
        EXPECT_THROW(throw std::runtime_error(action), std::runtime_error);
    }
}

#if defined(__i386__) || defined(__x86_64__)
namespace {

// The processor state a library may leave behind: the direction flag, MXCSR, the x87 control word.
struct Processor {
    bool direction;
    unsigned int mxcsr;
    unsigned short x87;

    static Processor Now()
    {
        Processor p{};
        std::uintptr_t flags = 0;
        __asm__ volatile("pushf\n\tpop %0" : "=r"(flags));
        __asm__ volatile("stmxcsr %0" : "=m"(p.mxcsr));
        __asm__ volatile("fnstcw %0" : "=m"(p.x87));
        p.direction = (flags & 0x400) != 0;
        return p;
    }
};

}  // namespace

// After every call into the library, however it ended, the direction flag is clear and the
// floating-point control state is what it was before: with SSE exceptions unmasked the next inexact
// result anywhere would raise SIGFPE, with the flag set string copies run backwards.
TEST_F(ScriptedSensor, ProcessorStateIsBackAfterEveryCall)
{
    const auto entry = reinterpret_cast<kestrane::os::SensorEntryPoint>(
        testlib::LibrarySymbol(Library(), "ShockproofGetAccelerometerData"));
    for (const char* action : {"dirty", "dirty-segv", "dirty-throw"}) {
        Script(std::string("1 1 100 200 ") + action + "\n");
        const kestrane::os::FencedBlock record(kestrane::SensorRecord::kSize);
        const Processor before = Processor::Now();
        std::string ended = "returned";
        try {
            kestrane::os::CallSensorEntry(entry, record.Data());
        } catch (const kestrane::EAccessViolation&) {
            ended = "faulted";
        } catch (...) {
            ended = "threw";
        }
        const Processor after = Processor::Now();
        EXPECT_FALSE(after.direction) << action << ", " << ended;
        EXPECT_EQ(after.mxcsr & 0xFFC0u, before.mxcsr & 0xFFC0u) << action << ", " << ended << ": MXCSR control";
        EXPECT_EQ(after.x87, before.x87) << action << ", " << ended << ": x87 control word";
        EXPECT_EQ(ended, std::string(action) == "dirty" ? "returned" : std::string(action) == "dirty-segv" ? "faulted" : "threw");
        volatile double third = 1.0;
        third = third / 3.0;  // inexact: raises SIGFPE here if that exception were left unmasked
        EXPECT_GT(third, 0.3) << action;
    }
}
#endif

// A library that ends in std::terminate, again and again: nothing of its exception stays with the
// caller, and the C++ runtime handles each one as the first.
TEST_F(ScriptedSensor, TerminateLeavesNoExceptionBehind)
{
    Script("2 1 1000 2000\n3 1 0 0 terminate\n1 1 1001 2002\n");
    Accelerometer a;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(a.Update()) << "terminate " << i;
        EXPECT_EQ(std::current_exception(), nullptr) << "after terminate " << i;
        EXPECT_EQ(std::uncaught_exceptions(), 0) << "after terminate " << i;
    }
    const std::string printed = testing::internal::GetCapturedStderr();
#ifndef _WIN32
    // On Windows each module links a C++ runtime of its own: what the library's prints of its own
    // terminates is its runtime's affair, out of the program's reach.
    EXPECT_EQ(printed.find("recursively"), std::string::npos) << printed;
#endif
    EXPECT_TRUE(a.Update());
    ExpectReadings(a, 1, 2, "after the terminates");
    try {
        throw std::runtime_error("ours");
    } catch (const std::runtime_error&) {
        EXPECT_NE(std::current_exception(), nullptr);
    }
    EXPECT_EQ(std::current_exception(), nullptr);
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// A block freed twice: the C library's heap check aborts while it holds the heap's lock, which no jump
// out of the library releases, so the program could never allocate again. It ends, with exit code 0,
// instead of freezing. (The address sanitizer's own heap reports the double free instead.)
TEST_F(ScriptedSensor, ADoubleFreeEndsTheProgramWithZeroInsteadOfFreezing)
{
    Script("2 1 1000 2000\n1 1 1000 2000\n1 1 0 0 double-free\n1 1 1001 2002\n");
    EXPECT_EXIT(
        {
            // glibc takes the heap's locks only once a process has a second thread, as the program has.
            std::thread([] { std::this_thread::sleep_for(std::chrono::seconds(30)); }).detach();
            Accelerometer a;
            a.Update();
            a.Update();
            // Had it gone on, this would wait for the heap's lock for ever (too big for the per-thread cache).
            std::string grown(8000, 'x');
            std::exit(grown.size() == 8000 ? 3 : 4);
        },
        testing::ExitedWithCode(0), "corrupted the C library's heap");
}
#endif

#ifndef _WIN32
// A thread the library started faults after the call returned, while the program waits elsewhere: the
// program ends with exit code 0, never by the signal. A fault on a thread of the program's own still
// takes the default course.
TEST_F(ScriptedSensor, AFaultOnALibrarysThreadEndsTheProgramWithZero)
{
    Script("2 1 1000 2000\n1 1 1000 2000 thread-fault\n1 1 1001 2002\n");
    EXPECT_EXIT(
        {
            Accelerometer a;
            a.Update();
            for (int i = 0; i < 50; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                a.Update();
            }
            std::exit(3);
        },
        testing::ExitedWithCode(0), "a thread of the sensor library faulted");
    // The library's thread is started and would fault a second later; one of ours faults at once.
    EXPECT_EXIT(
        {
            Accelerometer a;
            a.Update();
            std::thread([] {
                volatile std::uintptr_t bad = 16;
                *reinterpret_cast<volatile int*>(bad) = 1;
            }).join();
            std::exit(3);
        },
        // Killed by the signal, or by the address sanitizer's report of it: neither 0 nor going on.
        [](int status) { return !WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3); },
        "");
}
#endif

// The record the Accelerometer hands the library: zero at first, and a write past it faults at the
// first byte beyond, inside the guarded call, before it reaches any memory of the program's.
TEST_F(ScriptedSensor, AWritePastTheFencedRecordFaultsAtItsFirstByte)
{
    Script("1 1 1100 2200 overrun\n");
    const kestrane::os::FencedBlock record(kestrane::SensorRecord::kSize);
    for (std::size_t i = 0; i < kestrane::SensorRecord::kSize; ++i)
        ASSERT_EQ(record.Data()[i], 0) << "byte " << i;
    const auto entry = reinterpret_cast<kestrane::os::SensorEntryPoint>(
        testlib::LibrarySymbol(Library(), "ShockproofGetAccelerometerData"));
    char beyond[64];
    std::snprintf(beyond, sizeof beyond, "Write of address %p", static_cast<void*>(record.Data() + kestrane::SensorRecord::kSize));
    try {
        kestrane::os::CallSensorEntry(entry, record.Data());
        ADD_FAILURE() << "the write past the record went unnoticed";
    } catch (const kestrane::EAccessViolation& e) {
        EXPECT_NE(e.Message().find(beyond), std::string::npos) << e.Message();
    }
    EXPECT_EQ(kestrane::SensorRecord(record.Data()).FirstAxis(), 1100) << "the readings were written first";
}

TEST(ScriptedRelease, DestructorReleasesTheLibrary)
{
    {
        Accelerometer a;
        EXPECT_TRUE(SensorLibraryLoaded());
        EXPECT_TRUE(a.Update());
    }
    EXPECT_FALSE(SensorLibraryLoaded());
}

namespace {

// Without an entry point to call, the window must never move and nothing may fail.
void ExpectAStillSensor()
{
    Accelerometer a;
    ExpectReadings(a, 0, 0, "after construction");
    EXPECT_FALSE(a.Update());
    EXPECT_FALSE(a.Update());
    ExpectReadings(a, 0, 0, "after updates");
    const kestrane::StabiliserState s = kestrane::StepStabiliser(
        100, 200, a.FirstAxisReading(), a.SecondAxisReading(), 0, 0);
    EXPECT_EQ(s.left, 100);
    EXPECT_EQ(s.top, 200);
}

}  // namespace

TEST(NoEntry, LoadsButNeverUpdates)
{
    void* library = testlib::OpenLibrary("Sensor.dll");
    ASSERT_NE(library, nullptr) << "the no-entry fixture should be found: " << testlib::LibraryError();
    ASSERT_NE(testlib::LibrarySymbol(library, "KestraneFixtureWithoutEntry"), nullptr) << "not the no-entry fixture";
    ExpectAStillSensor();
    testlib::CloseLibrary(library);
}

TEST(Missing, ConstructsAndNeverUpdates)
{
    ASSERT_EQ(testlib::OpenLibrary("Sensor.dll"), nullptr) << "a Sensor.dll is reachable";
    ExpectAStillSensor();
}

// Start-up code of the library that faults: no library, nothing of it left loaded, the loader free
// for every thread, and the next load goes the same way.
TEST(StartFault, NoLibraryAndTheLoaderStaysUsable)
{
    const MarkedSignalState marked;
    for (const char* round : {"first load", "second load"}) {
        {
            Accelerometer a;
            ExpectReadings(a, 0, 0, round);
            EXPECT_FALSE(a.Update()) << round;
            EXPECT_FALSE(SensorLibraryLoaded()) << round;
        }
        marked.ExpectIntact(round);
        ExpectTheLoaderFree(round);
    }
    EXPECT_EQ(kestrane::os::LoadModule("Sensor.dll"), nullptr);
}

// Clean-up code of the library that faults, twice: the release completes and unloads it, and the
// library loads and works again afterwards.
TEST(EndFault, ReleasingCompletesAndTheLoaderStaysUsable)
{
    const MarkedSignalState marked;
    for (const char* round : {"first load", "second load"}) {
        {
            Accelerometer a;
            EXPECT_TRUE(SensorLibraryLoaded()) << round;
            EXPECT_TRUE(a.Update()) << round;
            ExpectReadings(a, 0, 0, round);
        }
        EXPECT_FALSE(SensorLibraryLoaded()) << round;
        marked.ExpectIntact(round);
        ExpectTheLoaderFree(round);
    }
}

#ifndef _WIN32
// A pipe under the library's name would keep the loader waiting for a writer forever.
TEST(Fifo, IsNotLoaded)
{
    const char* folder = std::getenv("LD_LIBRARY_PATH");
    ASSERT_NE(folder, nullptr);
    const std::string pipe = std::string(folder) + "/Sensor.dll";
    ASSERT_TRUE(mkfifo(pipe.c_str(), 0600) == 0 || errno == EEXIST) << std::strerror(errno);
    struct stat st {};
    ASSERT_EQ(stat(pipe.c_str(), &st), 0);
    ASSERT_TRUE(S_ISFIFO(st.st_mode)) << pipe << " is not a pipe";

    ExpectAStillSensor();
    EXPECT_EQ(kestrane::os::LoadModule(pipe.c_str()), nullptr);
}
#endif
