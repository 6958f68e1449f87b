// Building a document's text (breaks made CR LF, paragraphs found) against memcpy, and Open's and
// Save's file work on 20 MB documents against their floor: one read of the file into fresh memory.
// peak_rss_MB is the process's high-water mark so far: run one benchmark per process
// (--benchmark_filter) to read it for that benchmark alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/TextBuilder.hpp"
#include "layer/DocumentFile.hpp"

using namespace kestrane;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t DocumentSize = 20 << 20;

enum Text { Ascii, Utf8Japanese, Cp932Japanese };

// Lines of 80 bytes, break included, until `size` bytes.
std::string MakeText(Text kind, const char* lineBreak, std::size_t size)
{
    const std::string ascii = "The quick brown fox jumps over the lazy dog, again and again. ";
    const std::string utf8 = "日本語のテキスト、漢字とかなの混じった文。";
    const std::string cp932 = "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67\x81\x41\x8A\xBF"
                              "\x8E\x9A\x82\xC6\x82\xA9\x82\xC8\x82\xCC\x8D\xAC\x82\xB6\x82\xC1\x82\xBD\x95\xB6\x81\x42";
    const std::string& words = kind == Ascii ? ascii : kind == Utf8Japanese ? utf8 : cp932;
    const std::size_t body = 80 - std::strlen(lineBreak);
    std::string line;
    while (line.size() + words.size() <= body)
        line += words;
    line.append(body - line.size(), 'x');
    line += lineBreak;
    std::string text;
    text.reserve(size + line.size());
    while (text.size() < size)
        text += line;
    text.resize(size);
    return text;
}

void ReportPeakMemory(benchmark::State& state)
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The text of a document in memory, given in pieces of 256 KiB as Open reads them.
void Build(benchmark::State& state, Text kind, const char* lineBreak, const char* charset)
{
    const std::string text = MakeText(kind, lineBreak, DocumentSize);
    const CharUnits units = CharUnits::ForCharset(charset);
    for (auto _ : state) {
        TextBuilder builder(units, text.size());
        for (std::size_t at = 0; at < text.size(); at += 256 << 10)
            builder.Append(std::string_view(text).substr(at, 256 << 10));
        benchmark::DoNotOptimize(std::move(builder).Finish());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    ReportPeakMemory(state);
}
BENCHMARK_CAPTURE(Build, ascii_lf_utf8, Ascii, "\n", "UTF-8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Build, ascii_crlf_utf8, Ascii, "\r\n", "UTF-8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Build, japanese_lf_utf8, Utf8Japanese, "\n", "UTF-8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Build, japanese_crlf_utf8, Utf8Japanese, "\r\n", "UTF-8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Build, japanese_lf_cp932, Cp932Japanese, "\n", "SHIFT_JIS")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Build, japanese_crlf_cp932, Cp932Japanese, "\r\n", "SHIFT_JIS")->Unit(benchmark::kMillisecond);

// The floor in memory: copying the same bytes into new memory.
void Memcpy(benchmark::State& state)
{
    const std::string text = MakeText(Ascii, "\n", DocumentSize);
    for (auto _ : state) {
        char* copy = static_cast<char*>(std::malloc(text.size()));
        std::memcpy(copy, text.data(), text.size());
        benchmark::DoNotOptimize(copy);
        std::free(copy);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    ReportPeakMemory(state);
}
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);

// A fresh folder under the system's temporary folder, removed at the end.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "kestrane-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        path_ = pattern;
    }
    ~TempFolder() { fs::remove_all(path_); }
    std::string operator/(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string WriteDocument(const TempFolder& folder, const char* lineBreak, std::size_t size)
{
    const std::string path = folder / "doc";
    const std::string text = lineBreak[0] ? MakeText(Ascii, lineBreak, size) : std::string(size, 'w');
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Open's file work: the document read in pieces into the text it loads as (the page cache is warm).
void OpenFile(benchmark::State& state, const char* lineBreak, std::size_t size)
{
    TempFolder folder;
    const std::string path = WriteDocument(folder, lineBreak, size);
    const CharUnits units = CharUnits::ForCharset("SHIFT_JIS");
    std::vector<char> piece(256 << 10);
    for (auto _ : state) {
        os::DocumentReader reader(path);
        TextBuilder builder(units, reader.Size());
        while (builder.Wants()) {
            const std::size_t n = reader.Read(piece);
            if (n == 0)
                break;
            builder.Append({piece.data(), n});
        }
        benchmark::DoNotOptimize(std::move(builder).Finish());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    ReportPeakMemory(state);
}
BENCHMARK_CAPTURE(OpenFile, lines_lf_20MB, "\n", DocumentSize)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenFile, lines_crlf_20MB, "\r\n", DocumentSize)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenFile, no_breaks_5MB, "", std::size_t{5} << 20)->Unit(benchmark::kMillisecond);

// The floor of Open: one read of the whole file into memory never touched before.
void ReadFloor(benchmark::State& state, const char* lineBreak, std::size_t size)
{
    TempFolder folder;
    const std::string path = WriteDocument(folder, lineBreak, size);
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (fd < 0 || memory == MAP_FAILED || read(fd, memory, size) != static_cast<ssize_t>(size))
            std::abort();
        munmap(memory, size);
        close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK_CAPTURE(ReadFloor, lines_lf_20MB, "\n", DocumentSize)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadFloor, no_breaks_5MB, "", std::size_t{5} << 20)->Unit(benchmark::kMillisecond);

// Save's file work, with the file and its folder flushed to disk.
void SaveFile(benchmark::State& state)
{
    TempFolder folder;
    const std::string path = folder / "doc";
    const std::string text = MakeText(Ascii, "\r\n", DocumentSize);
    for (auto _ : state) {
        os::DocumentWriter writer(path);
        writer.Write(text);
        writer.Commit();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    ReportPeakMemory(state);
}
BENCHMARK(SaveFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // A fixed threshold: freed blocks would otherwise raise it, and later blocks of the same size
    // would come from memory already touched, unlike the program's first Open.
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
