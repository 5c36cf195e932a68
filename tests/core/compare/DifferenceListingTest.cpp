#include <gtest/gtest.h>

#include <cstring>

#include "core/compare/DiffSearch.h"
#include "core/compare/DifferenceListing.h"
#include "support/CodePair.h"
#include "support/PeTestUtil.h"

using namespace twinscope;
using namespace twinscope::fixtures;
using compare::CompareState;
using compare::DifferenceView;
using compare::ViewTab;

namespace {

const compare::InstructionFormatter& formatter()
{
    static const compare::InstructionFormatter f;
    return f;
}

// Searches the whole of both files from their starts, as the first step of a pass does.
DifferenceView firstView(const pe::PeImage& a, const pe::PeImage& b, CompareState& state,
                         bool excludeHeader = false)
{
    const auto count = static_cast<std::int64_t>(std::min(a.fileSize(), b.fileSize()));
    state.history.push_back({0, 0, count});
    return compare::findNextDifference(a, b, formatter(), state, 0, 0, count, excludeHeader);
}

// 5 + 1 bytes against 2 + 1 + 1 + 1 + 1: the second side catches up in three rows, then a
// balanced equal row, then the filler in step again.
const Patch kMov5 = {0x281, {0xB8, 0x01, 0x00, 0x00, 0x00, 0x90}};
const Patch kXorNops = {0x281, {0x31, 0xC0, 0x90, 0x90, 0x90, 0x90}};

} // namespace

TEST(DiffSearch, FindsTheFirstDifferingPair)
{
    std::vector<std::uint8_t> a(3000, 0x5A);
    for (std::uint64_t at : {0ull, 7ull, 8ull, 511ull, 512ull, 1000ull, 2999ull}) {
        auto b = a;
        b[at] ^= 0x40;
        EXPECT_EQ(compare::firstDifference(a.data(), b.data(), a.size()), at);
        EXPECT_EQ(compare::firstDifference(a.data(), b.data(), at), std::nullopt); // before it
    }
    EXPECT_EQ(compare::firstDifference(a.data(), a.data(), a.size()), std::nullopt);
    EXPECT_EQ(compare::firstDifference(a.data(), a.data(), 0), std::nullopt);
    // Extents of every length, whole blocks or not: a difference in the very last byte.
    for (std::uint64_t n :
         {1ull, 2ull, 7ull, 9ull, 15ull, 17ull, 31ull, 33ull, 63ull, 65ull, 2999ull}) {
        auto b = a;
        b[n - 1] ^= 0x01;
        EXPECT_EQ(compare::firstDifference(a.data(), b.data(), n), n - 1) << n;
    }
}

// With build noise masked, a difference is passed over only where the bytes of both files lie
// in noise; the search goes on after the nearer end of the two noise runs.
TEST(DiffSearch, PassesOverNoiseOfBothFilesOnly)
{
    using pe::NoiseKind;
    const std::vector<std::uint8_t> a(256, 0x5A);
    const struct {
        const char* what;
        std::vector<std::uint64_t> changed; // offsets of the second file that differ
        std::vector<pe::NoiseRange> noise1, noise2;
        std::uint64_t position2;            // the second file is searched from here
        std::optional<std::uint64_t> found; // index from the positions
        std::uint64_t hidden;
    } cases[] = {
        {"noise in both", {10, 11}, {{8, 4, NoiseKind::LinkTime}}, {{8, 4, NoiseKind::LinkTime}}, 0, std::nullopt, 1},
        {"noise in the first file only", {10}, {{8, 4, NoiseKind::LinkTime}}, {}, 0, 10, 0},
        {"noise in the second file only", {10}, {}, {{8, 4, NoiseKind::LinkTime}}, 0, 10, 0},
        {"past the shorter of the two runs", {10, 13}, {{8, 4, NoiseKind::LinkTime}}, {{8, 8, NoiseKind::RichHeader}}, 0, 13, 1},
        {"two runs, each hidden once", {9, 40}, {{8, 4, NoiseKind::LinkTime}, {40, 4, NoiseKind::CheckSum}},
         {{8, 4, NoiseKind::LinkTime}, {40, 4, NoiseKind::CheckSum}}, 0, std::nullopt, 2},
        {"files searched from different positions", {110}, {{8, 4, NoiseKind::LinkTime}}, {{108, 4, NoiseKind::LinkTime}}, 100, std::nullopt, 1},
        {"a real difference in the last byte after noise", {10, 155}, {{8, 4, NoiseKind::LinkTime}}, {{8, 4, NoiseKind::LinkTime}}, 0, 155, 1},
        // Pair 12 is the first byte past the first file's noise while the second file's run
        // (at its own offsets) goes on: a real difference, right where the search resumes.
        {"a real difference right at the end of the nearer run, the runs at shifted offsets", {108, 112},
         {{8, 4, NoiseKind::LinkTime}}, {{106, 8, NoiseKind::RichHeader}}, 100, 112, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> b(256, 0x5A);
        for (std::uint64_t at : c.changed)
            b[at] ^= 0x01;
        const compare::NoiseMask mask(c.noise1, c.noise2);
        const std::uint64_t count = 156 - c.position2;
        const std::optional<std::uint64_t> expected =
            c.found ? std::optional<std::uint64_t>(*c.found - c.position2) : std::nullopt;
        // First with a search that gives up after more finds than a search that always moves
        // on can make, so that one that stops moving fails here instead of never returning.
        std::uint64_t hidden = 0, finds = 0;
        const auto bounded = compare::firstDifferenceOutsideNoise(
            [&](std::uint64_t done) -> std::optional<std::uint64_t> {
                if (++finds > count + 1)
                    return std::nullopt;
                return compare::firstDifference(a.data() + done, b.data() + c.position2 + done, count - done);
            },
            0, c.position2, count, mask, hidden);
        ASSERT_LE(finds, count + 1) << "the search stopped moving on";
        EXPECT_EQ(bounded, expected);
        EXPECT_EQ(hidden, c.hidden);

        hidden = 0;
        EXPECT_EQ(compare::firstUnmaskedDifference(a.data(), b.data(), 0, c.position2, count, mask, hidden), expected);
        EXPECT_EQ(hidden, c.hidden);
    }
}

TEST(DifferenceListing, CodeDifferenceWithCatchUpRows)
{
    const auto a = mustParse(codeFile(false, 0x400, {kMov5}));
    const auto b = mustParse(codeFile(false, 0x400, {kXorNops}));
    CompareState state;
    const auto view = firstView(a, b, state);
    ASSERT_TRUE(view.found);
    EXPECT_FALSE(view.message);
    EXPECT_EQ(view.first.difference, 0x281u);
    EXPECT_EQ(view.first.listingStart, 0x281u - 72);
    EXPECT_EQ(view.tab, ViewTab::Disasm);
    EXPECT_EQ(view.label1, ".text");
    EXPECT_EQ(view.label2, ".text");
    EXPECT_EQ(view.first.section, (pe::CurrentSection{kCodeVa, kCodeRaw}));

    const auto& r1 = view.first.rows;
    const auto& r2 = view.second.rows;
    ASSERT_EQ(r1.size(), 64u);
    ASSERT_EQ(r2.size(), 64u);
    // 24 equal filler rows from 72 bytes back, addresses counting from 00401039:.
    EXPECT_EQ(r1[0].vaAddress, "00401039:");
    EXPECT_EQ(r1[0].offsetAddress, "00000239:");
    EXPECT_EQ(r1[0].bytes, "8B4508");
    EXPECT_EQ(r1[0].text, "mov eax, dword ptr [ebp+08h]");
    for (int i = 0; i < 24; ++i)
        EXPECT_FALSE(r1[i].highlight || r2[i].highlight) << i;
    // The differing pair, highlighted on both sides.
    EXPECT_EQ(r1[24].bytes, "B801000000");
    EXPECT_EQ(r2[24].bytes, "31C0");
    EXPECT_TRUE(r1[24].highlight && r2[24].highlight);
    EXPECT_EQ(r1[24].vaAddress, "00401081:");
    // Three catch-up rows opposite blank rows; only the catch-up side is highlighted.
    for (int i = 25; i < 28; ++i) {
        EXPECT_TRUE(r1[i].blank) << i;
        EXPECT_FALSE(r1[i].highlight) << i;
        EXPECT_EQ(r2[i].bytes, "90") << i;
        EXPECT_TRUE(r2[i].highlight) << i;
    }
    EXPECT_EQ(r2[27].vaAddress, "00401085:");
    // In step again: nop against nop, then the filler.
    EXPECT_EQ(r1[28].vaAddress, "00401086:");
    EXPECT_EQ(r1[28].bytes, "90");
    EXPECT_EQ(r1[28].bytes, r2[28].bytes);
    EXPECT_FALSE(r1[28].highlight || r2[28].highlight);
    EXPECT_EQ(r1[29].bytes, "8B4508");

    // 24 leading equal rows, 24 + 1 + 1 + 35 balanced rows: (24 - 61 + 56) / 2 = 9 lines
    // after the first one.
    EXPECT_EQ(view.scrollLines, 10);
    // Listed: 72 + 5 + 1 + 35 * 3 bytes on side 1; the cursor moves on by that much.
    const std::uint64_t total1 = 72 + 5 + 1 + 35 * 3;
    const auto count = static_cast<std::int64_t>(a.fileSize());
    EXPECT_EQ(state.cursor,
              (compare::DiffCursor{0x281 + total1, 0x281 + total1,
                                   count - 0x281 - static_cast<std::int64_t>(total1)}));
    EXPECT_EQ(view.first.dumpStart, 0x239u);
    EXPECT_EQ(view.first.dumpEnd, 0x281u + total1 + 352);
    EXPECT_EQ(view.second.dumpEnd, view.first.dumpEnd);
    EXPECT_FALSE(view.compareBackEnabled);
}

TEST(DifferenceListing, DataSectionDifferenceFollowsTheSecondFilesCodeFlag)
{
    // The same section is code in file 1 and data in file 2; the header bytes that say so
    // are skipped (Exclude PE Header) and the first difference lies in the section.
    auto build = [](std::uint32_t flags, std::uint8_t fill) {
        PeBuilder b(false);
        b.sizeOfCode(0x200).baseOfCode(0x1000);
        b.addSection({.name = ".rdata", .data = Bytes(0x200, 0x22), .characteristics = flags});
        Bytes bytes = b.build();
        bytes[0x300] = fill;
        return bytes;
    };
    const auto a = mustParse(build(0x60000020, 1));
    const auto b = mustParse(build(0x40000040, 2));
    CompareState state;
    const auto view = firstView(a, b, state, true);
    ASSERT_TRUE(view.found);
    EXPECT_TRUE(state.headerSkipped);
    EXPECT_EQ(view.first.difference, 0x300u);
    EXPECT_EQ(view.tab, ViewTab::HexDump);
    EXPECT_EQ(view.label2, ".rdata");
}

TEST(DifferenceListing, HeaderDifferencesBelowAndAbove72)
{
    struct Case {
        std::uint32_t offset;
        std::uint64_t start;
    };
    for (const Case c : {Case{40, 40}, Case{72, 0}, Case{0x100, 0x100 - 72}}) {
        Bytes bytesB = codeFile(false, 0x400, {});
        const auto a = mustParse(codeFile(false, 0x400, {}));
        bytesB[c.offset] ^= 0xFF;
        const auto b = mustParse(bytesB);
        CompareState state;
        const auto view = firstView(a, b, state);
        ASSERT_TRUE(view.found) << c.offset;
        EXPECT_TRUE(view.first.inHeader);
        EXPECT_EQ(view.first.listingStart, c.start) << c.offset;
        EXPECT_EQ(view.first.dumpStart, c.start) << c.offset;
        EXPECT_EQ(view.label1, "PE Header");
        EXPECT_EQ(view.label2, "PE Header");
        EXPECT_FALSE(view.tab); // no tab switch for the headers
        char want[16];
        std::snprintf(want, sizeof want, "%08X:", static_cast<unsigned>(0x400000 + c.start));
        EXPECT_EQ(view.first.rows.at(0).vaAddress, want) << c.offset;
    }
}

// Headers larger than 4 KB: the listing address is the offset itself, not its low 12 bits.
TEST(DifferenceListing, LargeHeaderAddressesUseTheWholeOffset)
{
    PeBuilder builder(false);
    builder.sizeOfHeaders(0x2000);
    builder.addSection({.name = ".text", .data = fillerCode(0x200)});
    const Bytes base = builder.build();
    Bytes other = base;
    other[0x1100] = 0x77;
    const auto a = mustParse(base);
    const auto b = mustParse(other);
    CompareState state;
    const auto view = firstView(a, b, state);
    ASSERT_TRUE(view.found);
    EXPECT_TRUE(view.first.inHeader);
    EXPECT_EQ(view.first.rows.at(0).vaAddress, "004010B8:"); // 0x400000 + 0x1100 - 72
}

// A section whose raw data starts within 72 bytes of the file's start: the listing starts at
// the file's first byte, never before it.
TEST(DifferenceListing, ListingNeverStartsBeforeTheFile)
{
    PeBuilder builder(false);
    builder.sizeOfHeaders(0x10);
    builder.addSection({.name = "low", .data = fillerCode(0x300), .virtualAddress = 0x1000});
    Bytes bytes = builder.build();
    put32(bytes, builder.layout().sectionHeaders[0] + 20, 0x10); // raw data from offset 0x10
    const auto image = mustParse(bytes);
    const auto o = compare::listingOrigin(image, 0x20);
    EXPECT_FALSE(o.inHeader);
    EXPECT_EQ(o.start, 0u);
    EXPECT_EQ(o.address, 0x400000u + 0 - 0x10 + 0x1000);
}

TEST(DifferenceListing, ShortListingNearTheEndOfTheExtent)
{
    const auto a = mustParse(codeFile(false, 0x400, {kMov5}));
    const auto b = mustParse(codeFile(false, 0x400, {kXorNops}));
    for (std::int64_t left : {39, 40}) {
        CompareState state;
        state.history.push_back({0, 0, 0x281 + left});
        const auto view =
            compare::findNextDifference(a, b, formatter(), state, 0, 0, 0x281 + left, false);
        ASSERT_TRUE(view.found);
        if (left == 39) {
            EXPECT_EQ(view.first.rows.size(), 31u);
            EXPECT_EQ(view.message, compare::notFoundMessage());
            EXPECT_EQ(state.cursor, compare::DiffCursor{});
            EXPECT_TRUE(state.history.empty());
        } else {
            EXPECT_EQ(view.first.rows.size(), 64u);
            EXPECT_FALSE(view.message);
            // The dump stops at the extent's end; the extent is used up.
            EXPECT_EQ(view.first.dumpEnd, 0x281u + 40);
            EXPECT_LT(state.cursor.remaining, 0);
        }
    }
}

TEST(DifferenceListing, IdenticalFilesOnlySayNotFound)
{
    const auto a = mustParse(codeFile(true, 0x400, {}));
    CompareState state;
    state.headerSkipped = true;
    const auto view = firstView(a, a, state);
    EXPECT_FALSE(view.found);
    EXPECT_EQ(view.message, compare::notFoundMessage());
    EXPECT_TRUE(view.first.rows.empty());
    EXPECT_EQ(state.cursor, compare::DiffCursor{});
    EXPECT_FALSE(state.headerSkipped);
    EXPECT_TRUE(state.history.empty());
}

TEST(DifferenceListing, RelativeAddressesForHighBased64BitImages)
{
    const auto a = mustParse(codeFile(true, 0x400, {kMov5}, 0x180000000));
    const auto b = mustParse(codeFile(true, 0x400, {kXorNops}, 0x180000000));
    CompareState state;
    const auto view = firstView(a, b, state);
    ASSERT_TRUE(view.found);
    EXPECT_EQ(view.first.rows[0].vaAddress, "00001039:");
    EXPECT_EQ(view.first.rows[0].offsetAddress, "00000239:");
}

TEST(ExcludeHeader, SkipOnlyWithSectionsAtTheSameRawOffsetInsideTheCount)
{
    const auto withCode = mustParse(codeFile(false, 0x400, {}));
    PeBuilder bare(false);
    const auto noSections = mustParse(bare.build());
    EXPECT_EQ(compare::headerSkip(withCode, withCode, 0x1000), kCodeRaw);
    EXPECT_EQ(compare::headerSkip(withCode, withCode, kCodeRaw), 0u); // nothing would be left
    EXPECT_EQ(compare::headerSkip(withCode, noSections, 0x1000), 0u);
    EXPECT_EQ(compare::headerSkip(noSections, noSections, 0x1000), 0u);
    // Both with sections, the first ones at different raw offsets: nothing is skipped.
    PeBuilder later(false);
    later.addSection({.name = ".text",
                      .data = Bytes(0x400, 0x90),
                      .characteristics = 0x60000020,
                      .pointerToRawData = 0x400});
    const auto movedCode = mustParse(later.build());
    EXPECT_EQ(compare::headerSkip(withCode, movedCode, 0x1000), 0u);
    EXPECT_EQ(compare::headerSkip(movedCode, movedCode, 0x1000), 0x400u);
}

namespace {

// Whether a highlighted row of `rows` holds the byte at file offset `at`.
bool highlightedRowHolds(const std::vector<compare::ListingRow>& rows, std::uint64_t at)
{
    for (const auto& r : rows) {
        if (r.blank || !r.highlight)
            continue;
        const std::uint64_t offset = std::stoull(r.offsetAddress, nullptr, 16);
        if (offset <= at && at < offset + r.bytes.size() / 2)
            return true;
    }
    return false;
}

} // namespace

// Wherever the differing byte lies, each side shows it in a highlighted row: at the very end
// of the file (bytes that hold no whole instruction, after 72 bytes of two-byte zeros that
// the short listing's 31 rows would not get through) and in a run of one-byte instructions
// that the 64 rows of a listing would not get through either.
TEST(DifferenceListing, TheDifferingByteAlwaysHasItsRow)
{
    struct Case {
        const char* what;
        Bytes tail1, tail2; // bytes after the sections (an overlay), or a patch in the code
        std::optional<std::uint32_t> codeAt;
    };
    const Bytes zeros(100, 0x00);
    auto withEnd = [&](Bytes end) {
        Bytes t = zeros;
        t.insert(t.end(), end.begin(), end.end());
        return t;
    };
    const Case cases[] = {
        {"last byte", withEnd({0x00}), withEnd({0x01}), std::nullopt},
        {"last 3 bytes", withEnd({0x00, 0x00, 0x00}), withEnd({0x5A, 0x5A, 0x5A}), std::nullopt},
        {"lone prefix as the last byte", withEnd({0x90, 0x66}), withEnd({0x90, 0xF3}),
         std::nullopt},
        {"cut-off instruction after a prefix", withEnd({0x66, 0xB8}), withEnd({0x66, 0xB9}),
         std::nullopt},
        {"cut-off FF instruction", withEnd({0xFF, 0x15}), withEnd({0xFF, 0x25}), std::nullopt},
        {"run of nops", Bytes(200, 0x90),
         [] {
             Bytes b(200, 0x90);
             b[100] = 0xCC;
             return b;
         }(),
         0x280},
    };
    for (bool pe64 : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (pe64 ? ", PE32+" : ", PE32"));
            Bytes one = codeFile(pe64, 0x400, {}), two = one;
            if (c.codeAt) {
                std::copy(c.tail1.begin(), c.tail1.end(), one.begin() + *c.codeAt);
                std::copy(c.tail2.begin(), c.tail2.end(), two.begin() + *c.codeAt);
            } else {
                one.insert(one.end(), c.tail1.begin(), c.tail1.end());
                two.insert(two.end(), c.tail2.begin(), c.tail2.end());
            }
            const auto a = mustParse(one);
            const auto b = mustParse(two);
            CompareState state;
            const auto view = firstView(a, b, state);
            ASSERT_TRUE(view.found);
            EXPECT_TRUE(highlightedRowHolds(view.first.rows, view.first.difference));
            EXPECT_TRUE(highlightedRowHolds(view.second.rows, view.second.difference));
            // ... and the panes scroll so that the first differing row is among the first 20.
            std::size_t first = 0;
            while (first < view.first.rows.size() && !view.first.rows[first].highlight)
                ++first;
            EXPECT_LE(view.scrollLines, static_cast<int>(first));
            EXPECT_GT(view.scrollLines + 20, static_cast<int>(first));
            // Nothing listed reaches past the end of the file.
            std::uint64_t listed = 0;
            for (const auto& r : view.first.rows)
                listed += r.bytes.size() / 2;
            EXPECT_LE(view.first.listingStart + listed, a.fileSize());
        }
    }
}

// The side that is behind catches up to the end of its file even where the side ahead has
// reached the end of its own: a five-byte instruction that ends the file against five nops.
TEST(DifferenceListing, CatchUpRowsGoOnPastTheEndOfTheOtherFile)
{
    Bytes one = codeFile(false, 0x400, {}), two = one;
    for (std::uint8_t byte : {0xB8, 0x01, 0x00, 0x00, 0x00})
        one.push_back(byte);
    two.insert(two.end(), 5, 0x90);
    const auto a = mustParse(one);
    const auto b = mustParse(two);
    CompareState state;
    const auto view = firstView(a, b, state);
    ASSERT_TRUE(view.found);
    const auto& r1 = view.first.rows;
    const auto& r2 = view.second.rows;
    ASSERT_EQ(r1.size(), r2.size());
    ASSERT_GE(r2.size(), 5u);
    EXPECT_EQ(r1[r1.size() - 5].bytes, "B801000000");
    for (std::size_t i = r2.size() - 5; i < r2.size(); ++i) {
        EXPECT_EQ(r2[i].bytes, "90") << i;
        EXPECT_TRUE(r2[i].highlight) << i;
    }
    for (std::size_t i = r1.size() - 4; i < r1.size(); ++i)
        EXPECT_TRUE(r1[i].blank) << i;
}
