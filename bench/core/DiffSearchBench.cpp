// The first-difference search against glibc memcmp over the same 1 GiB buffers: once over
// identical buffers, once finding, in turn, a difference every 4 KiB; and both again with the
// build noise of a real pair masked (a few dozen ranges in each file, none where the bytes
// differ), which must cost next to nothing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/compare/DiffSearch.h"
#include "core/compare/NoiseMask.h"

namespace {

// Times full-length comparisons over two pairs of buffers, one equal and one with a changed byte
// at the end of each stride. memcmp, the plain search and the masked search all run on the equal
// pair, so their throughputs compare directly; on the strided pair the searches restart after each
// hit and every offset is checked. The pairs and the mask are function-local statics, built before
// the timed loop on first use and shared from then on, so a benchmark must not modify them.
constexpr std::size_t kSize = std::size_t{1} << 30;
constexpr std::size_t kStride = 4096;

// Each pair takes 2 GiB, so 4 GiB are held once both statics exist.
struct Buffers {
    std::unique_ptr<std::uint8_t[]> a, b;
    Buffers() : a(new std::uint8_t[kSize]), b(new std::uint8_t[kSize])
    {
        std::uint32_t x = 1;
        for (std::size_t i = 0; i < kSize; ++i) {
            // A linear congruential step modulo 2^32. The top byte is used because the low bits
            // repeat quickly; the lowest merely alternates.
            x = x * 1664525u + 1013904223u;
            a[i] = static_cast<std::uint8_t>(x >> 24);
        }
        std::memcpy(b.get(), a.get(), kSize);
    }
};

Buffers& identical()
{
    static Buffers buffers;
    return buffers;
}

Buffers& strided()
{
    static Buffers buffers = [] {
        Buffers bs;
        // Changes bytes 4095, 8191 and so on up to kSize - 1: 2^30 / 4096 = 262,144 differences.
        for (std::size_t i = kStride - 1; i < kSize; i += kStride)
            bs.b[i] ^= 0x5A;
        return bs;
    }();
    return buffers;
}

void BM_Memcmp(benchmark::State& state)
{
    Buffers& bs = identical();
    for (auto _ : state)
        benchmark::DoNotOptimize(std::memcmp(bs.a.get(), bs.b.get(), kSize));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_FirstDifferenceIdentical(benchmark::State& state)
{
    Buffers& bs = identical();
    for (auto _ : state)
        benchmark::DoNotOptimize(twinscope::compare::firstDifference(bs.a.get(), bs.b.get(), kSize));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_FirstDifferenceEvery4K(benchmark::State& state)
{
    Buffers& bs = strided();
    for (auto _ : state) {
        std::size_t found = 0;
        std::uint64_t at = 0;
        // The result is relative to the start passed in, hence at + *d. After the last hit at
        // equals kSize, and a search of length 0 has to find nothing for the loop to end.
        while (auto d = twinscope::compare::firstDifference(bs.a.get() + at, bs.b.get() + at, kSize - at)) {
            const std::uint64_t offset = at + *d;
            // Counting from 0, hit 2 must lie at 2 * 4096 + 4095 = 12287.
            if (offset != found * kStride + kStride - 1)
                state.SkipWithError("wrong offset found");
            ++found;
            at = offset + 1;
        }
        // Catches differences missed after the last hit, which the offset check can't see.
        if (found != kSize / kStride)
            state.SkipWithError("wrong number of differences");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// Noise ranges as a signed build with debug information has them: header fields, debug
// entries, a Rich header, and a certificate table at the end; all in bytes that are equal.
const twinscope::compare::NoiseMask& noiseOfARealPair()
{
    static const twinscope::compare::NoiseMask mask = [] {
        using twinscope::pe::NoiseKind;
        std::vector<twinscope::pe::NoiseRange> ranges = {
            {0x80, 0x60, NoiseKind::RichHeader}, {0x108, 4, NoiseKind::LinkTime}, {0x158, 4, NoiseKind::CheckSum}};
        // Four bytes in each of 32 entries 28 bytes apart: 0x200004, 0x200020 and so on.
        for (std::uint64_t i = 0; i < 32; ++i)
            ranges.push_back({0x200000 + 28 * i + 4, 4, NoiseKind::DebugTime});
        // The length 0xF00 ends before offset 0xFFF of that stride, where strided() changes a
        // byte.
        ranges.push_back({kSize - 0x4000, 0xF00, NoiseKind::Certificate});
        return twinscope::compare::NoiseMask(ranges, ranges);
    }();
    return mask;
}

void BM_MaskedIdentical(benchmark::State& state)
{
    Buffers& bs = identical();
    const auto& noise = noiseOfARealPair();
    std::uint64_t hidden = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(twinscope::compare::firstUnmaskedDifference(bs.a.get(), bs.b.get(), 0, 0, kSize, noise, hidden));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_MaskedEvery4K(benchmark::State& state)
{
    Buffers& bs = strided();
    const auto& noise = noiseOfARealPair();
    for (auto _ : state) {
        std::size_t found = 0;
        std::uint64_t at = 0, hidden = 0;
        // Unlike the plain search, this keeps the base pointers and moves the two offsets, but its
        // result is still relative to at.
        while (auto d = twinscope::compare::firstUnmaskedDifference(bs.a.get(), bs.b.get(), at, at, kSize - at, noise, hidden)) {
            const std::uint64_t offset = at + *d;
            if (offset != found * kStride + kStride - 1)
                state.SkipWithError("wrong offset found");
            ++found;
            at = offset + 1;
        }
        if (found != kSize / kStride || hidden != 0)
            state.SkipWithError("wrong number of differences");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_Memcmp)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FirstDifferenceIdentical)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FirstDifferenceEvery4K)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MaskedIdentical)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MaskedEvery4K)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
