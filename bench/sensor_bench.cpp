// One stabiliser tick through a loaded sensor library, and one call of the default and simulator
// libraries' entry points. "allocs" counts heap allocations per iteration (the goal is none).
#include <dlfcn.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/Stabiliser.hpp"
#include "simulator/SharedReadings.hpp"
#include "system/sensor.hpp"

// Every allocation in the process, operator new's included, passes through these.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace {
std::atomic<long> g_allocations{0};
}

// Every malloc, calloc and realloc call adds one to the count, whatever its size, so a realloc
// that shrinks a block counts as much as a fresh one.
extern "C" void* malloc(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
// Frees are passed straight on and not counted, so the figure is allocations made, not blocks
// still held.
extern "C" void free(void* block)
{
    __libc_free(block);
}

namespace fs = std::filesystem;

namespace {

// Runs the timed loop and reports allocations per iteration.
template <typename Body>
void Measure(benchmark::State& state, Body body)
{
    // The count is read just before the loop, so work done before Measure is called, such as
    // loading the library, is left out. kAvgIterations divides the difference by the iteration
    // count: 3000 allocations over 1000 iterations reports 3.
    const long before = g_allocations.load();
    for (auto _ : state)
        body();
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}

class ScriptedFixture {
public:
    // RTLD_NOW resolves every symbol while loading, so a broken fixture fails here and not
    // mid-loop. If the script-setting symbol is missing, the script is not set, yet Loaded still
    // reports true.
    explicit ScriptedFixture(const char* script) : handle_(dlopen(KESTRANE_SCRIPTED_FIXTURE, RTLD_NOW | RTLD_LOCAL))
    {
        if (auto set = handle_ ? reinterpret_cast<int (*)(const char*)>(dlsym(handle_, "KestraneFixtureSetScript"))
                               : nullptr)
            set(script);
    }
    ~ScriptedFixture()
    {
        if (handle_)
            dlclose(handle_);
    }
    bool Loaded() const { return handle_ != nullptr; }

private:
    void* handle_;
};

// One timer tick: Update, then the stabiliser step on the readings.
void Tick(benchmark::State& state, const char* script)
{
    const ScriptedFixture fixture(script);
    if (!fixture.Loaded()) {
        // dlerror gives the message for the dlopen that just failed in the constructor.
        state.SkipWithError(dlerror());
        return;
    }
    kestrane::Accelerometer accelerometer;
    // Each step's result is fed back as the next step's input, so the loop measures a running
    // stabiliser rather than one fixed step.
    kestrane::StabiliserState s{100, 200, 0, 0};
    Measure(state, [&] {
        benchmark::DoNotOptimize(accelerometer.Update());
        s = kestrane::StepStabiliser(s.left, s.top, accelerometer.FirstAxisReading(),
                                     accelerometer.SecondAxisReading(), s.appliedHorizontal, s.appliedVertical);
        benchmark::DoNotOptimize(s);
    });
}

void BM_Tick(benchmark::State& state)
{
    Tick(state, "1 1 32768 32768\n1 1 33768 31768\n");
}

// The price of a fault recovered from: the guard, the signal, the jump back and the exception.
void BM_TickWithAFaultingLibrary(benchmark::State& state)
{
    Tick(state, "2 1 32768 32768\n1 1 0 0 segv\n");
}

struct TempFolder {
    fs::path path;
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "kestrane-bench-XXXXXX").string();
        // If mkdtemp fails, path stays empty, and the destructor's removal error is swallowed by
        // the error_code overload.
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

void CallEntryPoint(benchmark::State& state, const char* library, void (*prepare)(void* handle, const fs::path& folder))
{
    const TempFolder folder;
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    // dlerror below covers both a failed dlopen and a missing entry point, since either leaves
    // entry null.
    auto entry = handle ? reinterpret_cast<int32_t (*)(void*)>(dlsym(handle, "ShockproofGetAccelerometerData"))
                        : nullptr;
    if (!entry) {
        state.SkipWithError(dlerror());
        return;
    }
    prepare(handle, folder.path);
    // One zeroed record is reused on every call, so the loop itself allocates nothing.
    unsigned char record[20] = {};
    // This call is made before Measure starts counting, so whatever it allocates stays out of
    // "allocs".
    entry(record);  // the first call starts the library's work
    Measure(state, [&] { benchmark::DoNotOptimize(entry(record)); });
    dlclose(handle);
}

void BM_LinuxEntryPoint(benchmark::State& state)
{
    CallEntryPoint(state, KESTRANE_LINUX_LIBRARY, [](void* handle, const fs::path& root) {
        // A sysfs-like tree is built inside the temporary folder, and the library is pointed at it
        // before the first call.
        const fs::path device = root / "sys/bus/iio/devices/iio:device0";
        fs::create_directories(device);
        std::ofstream(device / "in_accel_x_raw") << "12\n";
        std::ofstream(device / "in_accel_y_raw") << "-980\n";
        std::ofstream(device / "in_accel_scale") << "0.009806650\n";
        reinterpret_cast<void (*)(const char*)>(dlsym(handle, "KestraneSensorSetFakeRoot"))(root.c_str());
    });
}

void BM_SimulatorEntryPoint(benchmark::State& state)
{
    CallEntryPoint(state, KESTRANE_SIMULATOR_LIBRARY, [](void*, const fs::path& folder) {
        // The 1 overwrites any existing value, and the setting stays in the environment for the
        // rest of the process. The shared file is stored only if it could be opened for writing.
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        kestrane::simulator::SharedFile pad;
        if (pad.OpenForWriting((folder / "kestrane-sensor").c_str()))
            pad.Store({33000, 32000});
    });
}

}  // namespace

// Registration only; BENCHMARK_MAIN below supplies main, which runs these in the order they are
// registered.
BENCHMARK(BM_Tick);
BENCHMARK(BM_TickWithAFaultingLibrary);
BENCHMARK(BM_LinuxEntryPoint);
BENCHMARK(BM_SimulatorEntryPoint);

BENCHMARK_MAIN();
