// The difference map of two 512 MiB builds with 10,000 differences scattered over them, against
// a search over the same extent that finds nothing (the first file and an identical copy): the
// map must stay within twice the search's time. The map is made as the window makes it, with
// the build noise and the meaning of every region.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "core/compare/DifferenceListing.h"
#include "core/compare/DifferenceMap.h"
#include "core/pe/NoiseRanges.h"
#include "core/pe/OffsetMeaning.h"
#include "support/PeBuilder.h"

namespace {

using namespace twinscope;

// Builds one PE32+ file in memory, parses it twice unchanged and once with scattered changes, and
// runs the searches and maps over the resulting images. Each benchmark starts at offset 0 with the
// whole file size and reports throughput for that size, so the times compare directly. The images
// are made once, on the first call of pair(), before any timed loop. The searches advance by hand
// from hit to hit, while the maps cover the extent in one call.
constexpr std::size_t kCodeSize = std::size_t{512} << 20;
constexpr int kDifferences = 10000;

struct Pair {
    std::shared_ptr<const pe::PeImage> first, copy, second;
};

// std::get throws if the result holds no image, so a fixture that fails to parse ends the run
// instead of being timed. The images outlive bytes, so they must not refer to it.
std::shared_ptr<const pe::PeImage> parse(const fixtures::Bytes& bytes)
{
    auto result = pe::parseImage(pe::FileBytes::fromMemory(bytes), "bench.exe");
    return std::make_shared<const pe::PeImage>(std::move(std::get<pe::PeImage>(result)));
}

Pair& pair()
{
    static Pair p = [] {
        fixtures::Bytes code(kCodeSize);
        std::uint32_t x = 1;
        for (auto& byte : code) {
            x = x * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(x >> 24);
        }
        fixtures::PeBuilder builder(true);
        // code is empty after this move, which is why the changes below use kCodeSize.
        builder.addSection({.name = ".text", .data = std::move(code)});
        builder.addSection({.name = ".data", .data = fixtures::Bytes(0x1000, 0x11), .characteristics = 0xC0000040});
        fixtures::Bytes bytes = builder.build();
        Pair out;
        // Both unchanged images must be parsed before the loop below alters bytes.
        out.first = parse(bytes);
        out.copy = parse(bytes);
        std::mt19937_64 random(42);
        // The fixed seed gives the same changes on each run. The XOR value lies in 1 to 255, never
        // 0, so each draw alters its byte; draws may hit the same byte twice, so the differing
        // bytes can number slightly fewer than kDifferences.
        for (int k = 0; k < kDifferences; ++k)
            bytes[0x1000 + random() % kCodeSize] ^= static_cast<std::uint8_t>(1 + random() % 255);
        out.second = parse(bytes);
        return out;
    }();
    return p;
}

void BM_SearchFindsNothing(benchmark::State& state)
{
    const Pair& p = pair();
    const auto size = static_cast<std::int64_t>(p.first->fileSize());
    for (auto _ : state) {
        // Set afresh in each iteration, so that skipHeader starts from the beginning of both files
        // again.
        std::int64_t count = size;
        std::uint64_t p1 = 0, p2 = 0;
        compare::skipHeader(*p.first, *p.copy, p1, p2, count);
        if (compare::firstDifferenceIn(*p.first, *p.copy, p1, p2, count))
            state.SkipWithError("the copy differs");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}

// The search alone, stopping at each of the 10,000 differences in turn, for reference.
void BM_SearchStopsAtEachDifference(benchmark::State& state)
{
    const Pair& p = pair();
    const auto size = static_cast<std::int64_t>(p.first->fileSize());
    std::uint64_t found = 0;
    for (auto _ : state) {
        std::int64_t count = size;
        std::uint64_t p1 = 0, p2 = 0;
        compare::skipHeader(*p.first, *p.second, p1, p2, count);
        // Reset so that the counter reports one pass, not the sum over all iterations.
        found = 0;
        while (const auto d = compare::firstDifferenceIn(*p.first, *p.second, p1, p2, count)) {
            ++found;
            // Steps one past the hit: with *d = 10 both positions move by 11 and count drops by
            // 11, so the end of the search stays where it was.
            p1 += *d + 1;
            p2 += *d + 1;
            count -= static_cast<std::int64_t>(*d + 1);
        }
    }
    state.counters["differences"] = static_cast<double>(found);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}

void BM_MapOf10000Differences(benchmark::State& state)
{
    const Pair& p = pair();
    // Made once outside the loop, so preparing the options is not part of the measured time.
    const compare::MapOptions options = compare::standardMapOptions(*p.first, *p.second);
    const compare::MapExtent extent{0, 0, p.first->fileSize(), true};
    std::uint64_t regions = 0;
    for (auto _ : state) {
        const compare::DifferenceMap map = compare::mapDifferences(*p.first, *p.second, extent, options);
        regions = map.regionCount;
        benchmark::DoNotOptimize(map.regions.data());
    }
    state.counters["regions"] = static_cast<double>(regions);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.first->fileSize()));
}

// The same without meanings or noise: what the scan itself costs.
void BM_MapWithoutMeanings(benchmark::State& state)
{
    const Pair& p = pair();
    const compare::MapExtent extent{0, 0, p.first->fileSize(), true};
    for (auto _ : state)
        benchmark::DoNotOptimize(compare::mapDifferences(*p.first, *p.second, extent).regionCount);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.first->fileSize()));
}

} // namespace

// Wall time sets the iteration count and the rates, so work done on other threads would count too.
BENCHMARK(BM_SearchFindsNothing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchStopsAtEachDifference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapOf10000Differences)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapWithoutMeanings)->Unit(benchmark::kMillisecond)->UseRealTime();
// Repeats the baseline after the maps, so that drift of the machine during the run shows up; the
// separate name keeps the two results apart.
BENCHMARK(BM_SearchFindsNothing)->Unit(benchmark::kMillisecond)->UseRealTime()->Name("BM_SearchFindsNothing/again");

BENCHMARK_MAIN();
