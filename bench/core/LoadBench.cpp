// Loading a large PE file and producing every row's text, against the floor of reading the
// same file into memory with one read loop. The ratio of the two is the figure that matters.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BigFixture.h"
#include "core/pe/FileReport.h"
#include "core/pe/PeImage.h"

namespace {

std::string fixturePath()
{
    static const std::string path = [] {
        const auto p = std::filesystem::temp_directory_path() / "twinscope-bench-big.exe";
        const auto bytes = twinscope::bench::bigFixture();
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }();
    return path;
}

// The floor: open, size, allocate (plain heap memory), one read loop, free.
void BM_ReadLoop(benchmark::State& state)
{
    const std::string path = fixturePath();
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        struct stat st {};
        ::fstat(fd, &st);
        const auto size = static_cast<std::size_t>(st.st_size);
        auto* buf = static_cast<char*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096));
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd, buf + done, size - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        benchmark::DoNotOptimize(buf[done / 2]);
        std::free(buf);
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (256 << 20));
}

// The same read loop into the program's own buffer (huge-page backed anonymous memory).
void BM_ReadFileBytes(benchmark::State& state)
{
    const std::string path = fixturePath();
    for (auto _ : state) {
        auto read = twinscope::pe::readFileBytes(path);
        // Every byte read: the file is read in chunks as they are first used.
        benchmark::DoNotOptimize(std::get<std::shared_ptr<const twinscope::pe::FileBytes>>(read)->bytes());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (256 << 20));
}

// Load, validate, and produce the texts of every header field, section, import and export.
void BM_LoadAndDescribe(benchmark::State& state)
{
    const std::string path = fixturePath();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto loaded = twinscope::pe::loadImage(path);
        const auto& image = std::get<twinscope::pe::PeImage>(loaded);
        const auto report = twinscope::pe::describeFile(image);
        rows = report.headerFields.size() + report.sections.size() + report.imports.rows.size() +
               report.exports.rows.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (256 << 20));
}

BENCHMARK(BM_ReadLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadAndDescribe)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
