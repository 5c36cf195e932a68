// Loading a file with 100,000 COFF symbols against the same image without them: what opening
// it costs (load and every view's rows), and what reading its names costs on first use.
// `twinscope_symbols_bench --write DIR` writes both files for timing twinscope-cli itself.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "core/pe/FileReport.h"
#include "core/pe/PeImage.h"
#include "core/pe/Symbols.h"
#include "support/PeBuilder.h"

namespace {

using namespace twinscope;
using fixtures::Bytes;

constexpr std::size_t kSymbols = 100'000;
constexpr std::size_t kCodeBytes = kSymbols * 32; // a function every 32 bytes, as small ones go

// A PE32+ image of 3.2 MB of code and 64 KiB of data, with or without a symbol table naming
// 90,000 functions and 10,000 variables (names as long as real ones: in the string table).
Bytes image(bool symbols)
{
    fixtures::PeBuilder b(true);
    Bytes code(kCodeBytes, 0xCC);
    for (std::size_t i = 0; i < kCodeBytes; i += 32)
        code[i] = 0xC3;
    b.addSection({.name = ".text", .data = std::move(code)});
    b.addSection({.name = ".data", .data = Bytes(0x10000, 0), .characteristics = 0xC0000040});
    if (symbols) {
        fixtures::CoffTable table;
        table.symbols.reserve(kSymbols);
        char name[64];
        for (std::size_t i = 0; i < kSymbols; ++i) {
            const bool data = i % 10 == 9;
            std::snprintf(name, sizeof name,
                          data ? "program_variable_%06zu" : "program_function_%06zu", i);
            table.symbols.push_back({name, static_cast<std::uint32_t>(data ? (i / 10) * 8 : i * 32),
                                     std::int16_t(data ? 2 : 1), std::uint16_t(data ? 0 : 0x20),
                                     std::uint8_t(i % 3 == 0 ? 3 : 2)});
        }
        b.coffTable(std::move(table));
    }
    return b.build();
}

std::string write(const std::filesystem::path& folder, bool symbols)
{
    const auto path = folder / (symbols ? "with-symbols.exe" : "without-symbols.exe");
    const Bytes bytes = image(symbols);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

const std::string& fixture(bool symbols)
{
    static const std::string with = write(std::filesystem::temp_directory_path(), true);
    static const std::string without = write(std::filesystem::temp_directory_path(), false);
    return symbols ? with : without;
}

// Opening: load, validate, and every row of the header, section, import and export views.
void BM_Open(benchmark::State& state)
{
    const std::string& path = fixture(state.range(0) != 0);
    for (auto _ : state) {
        auto loaded = pe::loadImage(path);
        const auto& image = std::get<pe::PeImage>(loaded);
        benchmark::DoNotOptimize(pe::describeFile(image).headerFields.size());
    }
}

// The same, and the names read as the first listing or comparison reads them.
void BM_OpenAndReadNames(benchmark::State& state)
{
    const std::string& path = fixture(state.range(0) != 0);
    std::size_t names = 0;
    for (auto _ : state) {
        auto loaded = pe::loadImage(path);
        const auto& image = std::get<pe::PeImage>(loaded);
        benchmark::DoNotOptimize(pe::describeFile(image).headerFields.size());
        names = pe::symbolsOf(image).size();
        benchmark::DoNotOptimize(pe::symbolsOf(image).placeText(0x1234));
    }
    state.counters["names"] = static_cast<double>(names);
}

BENCHMARK(BM_Open)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenAndReadNames)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        std::printf("%s\n%s\n", write(argv[2], false).c_str(), write(argv[2], true).c_str());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
