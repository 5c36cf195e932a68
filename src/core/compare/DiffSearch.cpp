#include "core/compare/DiffSearch.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace twinscope::compare {

namespace {

// Large enough that memcmp runs at full speed, small enough that the word-by-word search
// inside a differing block stays short when differences are dense.
constexpr std::uint64_t kBlock = 512;

std::uint64_t load64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Pairs read per side at a time: big enough that the reads cost little, small enough that
// both buffers stay in the cache while they are compared.
constexpr std::size_t kStreamWindow = std::size_t{256} << 10;
// How often a streamed search says how far it got.
constexpr std::uint64_t kProgressStep = std::uint64_t{64} << 20;

struct StreamBuffers {
    std::unique_ptr<std::uint8_t[]> a{new std::uint8_t[kStreamWindow]};
    std::unique_ptr<std::uint8_t[]> b{new std::uint8_t[kStreamWindow]};
};

// One pair of buffers per thread, made on its first streamed search.
StreamBuffers& streamBuffers()
{
    thread_local StreamBuffers buffers;
    return buffers;
}

} // namespace

std::optional<std::uint64_t> streamFirstDifference(const pe::FileBytes& a, const pe::FileBytes& b,
                                                   std::uint64_t position1, std::uint64_t position2,
                                                   std::uint64_t count, Progress* progress, bool confirm)
{
    StreamBuffers& buffers = streamBuffers();
    std::uint64_t nextReport = 0; // a stop is heard as the search starts, and then now and then
    for (std::uint64_t done = 0; done < count;) {
        if (progress != nullptr && done >= nextReport) {
            nextReport = done + kProgressStep;
            if (!progress->at(done, count))
                return std::nullopt;
        }
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kStreamWindow));
        const auto x = a.stream(position1 + done, {buffers.a.get(), want});
        const auto y = b.stream(position2 + done, {buffers.b.get(), want});
        const std::size_t n = std::min(x.size(), y.size());
        if (const auto found = firstDifference(x.data(), y.data(), n)) {
            const bool held = x.data() != buffers.a.get() && y.data() != buffers.b.get();
            if (held || !confirm)
                return done + *found;
            const auto heldX = a.view(position1 + done, n), heldY = b.view(position2 + done, n);
            const std::size_t m = std::min(heldX.size(), heldY.size());
            if (const auto confirmed = firstDifference(heldX.data(), heldY.data(), m))
                return done + *confirmed;
        }
        if (n < want)
            return std::nullopt; // a file ended early: it has shrunk on disk
        done += n;
    }
    if (progress != nullptr)
        (void)progress->at(count, count);
    return std::nullopt;
}

std::optional<std::uint64_t> firstDifference(const std::uint8_t* a, const std::uint8_t* b,
                                             std::uint64_t count)
{
    std::uint64_t i = 0;
    while (count - i >= kBlock && std::memcmp(a + i, b + i, kBlock) == 0)
        i += kBlock;
    for (; count - i >= 8; i += 8) {
        const std::uint64_t x = load64(a + i) ^ load64(b + i);
        if (x != 0) {
            // Little-endian: the lowest set byte of x is the first differing byte.
            static_assert(std::endian::native == std::endian::little);
            return i + static_cast<std::uint64_t>(std::countr_zero(x)) / 8;
        }
    }
    for (; i < count; ++i)
        if (a[i] != b[i])
            return i;
    return std::nullopt;
}

std::optional<std::uint64_t> firstUnmaskedDifference(const std::uint8_t* a, const std::uint8_t* b,
                                                     std::uint64_t position1, std::uint64_t position2,
                                                     std::uint64_t count, const NoiseMask& noise,
                                                     std::uint64_t& hidden)
{
    a += position1;
    b += position2;
    return firstDifferenceOutsideNoise(
        [&](std::uint64_t done) { return firstDifference(a + done, b + done, count - done); }, position1,
        position2, count, noise, hidden);
}

} // namespace twinscope::compare
