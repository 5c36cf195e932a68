// Build noise: the ranges of each kind found where they are, and hostile directories capped
// and clipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "core/pe/NoiseRanges.h"
#include "support/NoisyPe.h"
#include "support/PeTestUtil.h"

using namespace twinscope;
using namespace twinscope::fixtures;
using pe::NoiseKind;
using pe::NoiseRange;

namespace {

// The raw constant is a file offset, used for the expected ranges and for patching bytes; the RVA
// is an address in the loaded image, which is what the debug data directory holds.
constexpr std::uint32_t kRdataRaw = NoisyPe::kRdataRaw, kRdataRva = NoisyPe::kRdataRva,
                        kRdataSize = NoisyPe::kRdataSize;
int count(const std::vector<NoiseRange>& ranges, NoiseKind kind)
{
    return static_cast<int>(std::count_if(ranges.begin(), ranges.end(), [&](const auto& r) { return r.kind == kind; }));
}

} // namespace

TEST(NoiseRanges, EachKindWhereItLies)
{
    const NoisyPe f = noisyPe();
    const auto ranges = pe::noiseRanges(mustParse(f.bytes));
    const std::uint64_t nt = f.layout.ntHeaders;
    const std::uint64_t exportDir = f.layout.exportDirectoryOffset;
    // Each entry is offset, length, kind. A debug directory entry takes 28 bytes with its time
    // stamp at 4, so the second stamp lies at kRdataRaw + 32. The CodeView record starts at 0x80
    // with the four letters RSDS, so its GUID (16 bytes) and age (4) are the 20 bytes from 0x84.
    const std::vector<NoiseRange> expected = {
        {0x80, 0x20, NoiseKind::RichHeader}, // "DanS" at 0x40 + 0x40, through the key after "Rich"
        {nt + 8, 4, NoiseKind::LinkTime},
        {nt + 88, 4, NoiseKind::CheckSum},
        {kRdataRaw + 4, 4, NoiseKind::DebugTime},
        {kRdataRaw + 28 + 4, 4, NoiseKind::DebugTime},
        {kRdataRaw + 0x84, 20, NoiseKind::PdbSignature},
        {kRdataRaw + 0x104, 4, NoiseKind::ResourceTime},
        {exportDir + 4, 4, NoiseKind::ExportTime},
        {f.bytes.size() - 0x20, 0x20, NoiseKind::Certificate},
    };
    auto sorted = expected;
    // Ranges are expected by rising offset. Whole vectors are compared, so an extra range fails
    // the test as a missing one does.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
    EXPECT_EQ(ranges, sorted);
}

TEST(NoiseRanges, HostileDirectoriesAreCappedAndClipped)
{
    using Counts = std::map<NoiseKind, int>; // kinds not named: as in the honest file
    // A data directory entry is 8 bytes, address then size: 6 * 8 is the debug directory's
    // address, 6 * 8 + 4 its size, and entry 4 is the certificate table. In the second debug
    // entry, at kRdataRaw + 28, offset 16 holds the size of the data and 24 its file offset.
    const struct {
        const char* what;
        std::function<void(Bytes&, const Layout&)> patch;
        Counts counts;
    } cases[] = {
        {"a debug directory of 100,000 entries: 64 read",
         [](Bytes& b, const Layout& l) { put32(b, l.dataDirectories + 6 * 8 + 4, 100000 * 28); },
         {{NoiseKind::DebugTime, 64}}},
        {"a debug directory past the end of the image",
         [](Bytes& b, const Layout& l) { put32(b, l.dataDirectories + 6 * 8, 0x7FFFFFF0); },
         {{NoiseKind::DebugTime, 0}, {NoiseKind::PdbSignature, 0}}},
        {"a debug directory running out of its section",
         [](Bytes& b, const Layout& l) { put32(b, l.dataDirectories + 6 * 8, kRdataRva + kRdataSize - 20); },
         {{NoiseKind::DebugTime, 0}, {NoiseKind::PdbSignature, 0}}},
        {"a CodeView record past the end of the file",
         [](Bytes& b, const Layout&) { put32(b, kRdataRaw + 28 + 24, 0xFFFFFF00); },
         {{NoiseKind::PdbSignature, 0}}},
        {"a CodeView record longer than the file",
         [](Bytes& b, const Layout&) { put32(b, kRdataRaw + 28 + 16, 0xFFFFFFFF); },
         {{NoiseKind::PdbSignature, 0}}},
        {"a certificate table past the end of the file",
         [](Bytes& b, const Layout& l) { put32(b, l.dataDirectories + 4 * 8, 0xFFFFFFF0); },
         {{NoiseKind::Certificate, 0}}},
        {"\"Rich\" without its \"DanS\"", [](Bytes& b, const Layout&) { put32(b, 0x80, 0); },
         {{NoiseKind::RichHeader, 0}}},
        // The edges of what is read: the smallest RSDS record that holds a GUID and an age, one
        // byte short of it, and a Rich header that starts right after the DOS header.
        {"a CodeView record of exactly 24 bytes", [](Bytes& b, const Layout&) { put32(b, kRdataRaw + 28 + 16, 24); },
         {{NoiseKind::PdbSignature, 1}}},
        {"a CodeView record of 23 bytes", [](Bytes& b, const Layout&) { put32(b, kRdataRaw + 28 + 16, 23); },
         {{NoiseKind::PdbSignature, 0}}},
        {"\"DanS\" at 0x40",
         [](Bytes& b, const Layout&) {
             // Moves the 32-byte Rich header down to where the 64-byte DOS header ends.
             std::copy(b.begin() + 0x80, b.begin() + 0xA0, b.begin() + 0x40);
             // Overwrites the old copy too; left in place, it could be the one found, and the case
             // would prove nothing about 0x40.
             std::fill(b.begin() + 0x60, b.begin() + 0xA0, std::uint8_t{0x90});
         },
         {{NoiseKind::RichHeader, 1}}},
    };
    // A patch must leave the kinds its case does not name alone: with the CodeView record cut to
    // 23 bytes, both debug time stamps are still expected.
    const auto honest = pe::noiseRanges(mustParse(noisyPe().bytes));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const NoisyPe f = noisyPe(c.patch);
        const auto ranges = pe::noiseRanges(mustParse(f.bytes));
        // Counts on Certificate having the highest value; a kind numbered after it would not be
        // compared.
        for (int k = 0; k <= static_cast<int>(NoiseKind::Certificate); ++k) {
            const auto kind = static_cast<NoiseKind>(k);
            const auto found = c.counts.find(kind);
            // Using find tells a kind expected zero times from one the case leaves out, which
            // takes the honest count.
            EXPECT_EQ(count(ranges, kind), found != c.counts.end() ? found->second : count(honest, kind))
                << pe::noiseKindText(kind);
        }
        for (const auto& r : ranges)
            EXPECT_LE(r.end(), f.bytes.size());
    }
    // A certificate table said to run past the end of the file ends with it.
    const NoisyPe clipped = noisyPe([](Bytes& b, const Layout& l) { put32(b, l.dataDirectories + 4 * 8 + 4, 0x7FFFFFFF); });
    const auto ranges = pe::noiseRanges(mustParse(clipped.bytes));
    // Has to stop the test on failure, because back() on an empty vector is undefined.
    ASSERT_EQ(count(ranges, NoiseKind::Certificate), 1);
    // The certificate table is the tail of the file, so its range has the highest offset and comes
    // last.
    EXPECT_EQ(ranges.back().end(), clipped.bytes.size());
}
