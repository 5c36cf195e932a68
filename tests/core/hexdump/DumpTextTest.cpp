#include <gtest/gtest.h>

#include <numeric>
#include <optional>

#include "core/hexdump/DiffStyling.h"
#include "core/hexdump/DumpSelection.h"
#include "core/hexdump/DumpText.h"
#include "support/Golden.h"

using namespace twinscope;
using hexdump::renderDump;
using hexdump::StyleRun;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes counting(std::size_t n)
{
    Bytes b(n);
    std::iota(b.begin(), b.end(), std::uint8_t{0});
    return b;
}

} // namespace

// Each case's whole text is kept as a golden file: the 75-character pitch, the blanks
// outside the range, the dropped leading line, the character rule.
TEST(DumpText, GoldenDumps)
{
    const Bytes all = counting(0x200);
    struct Case {
        const char* name;
        std::uint64_t start, end;
    };
    const Case cases[] = {
        {"dump_start_20_past_32.txt", 0x114, 0x140}, // first four positions blank
        {"dump_end_5_past_16.txt", 0x100, 0x125},    // last line holds 5 bytes
        {"dump_start_5f.txt", 0x5F, 0x70},           // line 0x40 composed and dropped
        {"dump_high_bytes.txt", 0x70, 0x100},        // 0x7F, 0x80-0x9F dots, 0xA0-0xFF raw
    };
    for (const auto& c : cases) {
        const std::string text = renderDump(all, c.start, c.end);
        EXPECT_EQ(text.size() % hexdump::kDumpLinePitch, 0u) << c.name;
        fixtures::expectGolden(c.name, text);
    }
}

TEST(DumpText, LayoutRules)
{
    const Bytes all = counting(0x100);
    EXPECT_EQ(renderDump(all, 0x40, 0x40), "");
    EXPECT_EQ(renderDump(all, 0xF0, 0x1000).size(), 75u); // clipped to the file
    const std::string one = renderDump(all, 0x41, 0x42);
    ASSERT_EQ(one.size(), 75u);
    EXPECT_EQ(one.substr(0, 9), "00000040 ");
    EXPECT_EQ(one[32], '-'); // present although bytes 7 and 8 are blank
    EXPECT_EQ(one.substr(9, 6), "   41 ");
    EXPECT_EQ(one[58 + 1], 'A');
    EXPECT_EQ(one[74], '\n');

    const Bytes chars = {0x41, 0x00, 0x7F, 0x80, 0x9F, 0xA0, 0xFF};
    const std::string c = renderDump(chars, 0, chars.size());
    EXPECT_EQ(c.substr(58, 7), std::string("A.\x7F..\xA0\xFF"));
}

// A text position names the byte of the hex cell (both digits) or character cell under it.
TEST(DumpSelection, ByteAtPosition)
{
    const std::string dump = renderDump(counting(0x100), 0x5F, 0x70); // lines 00000050, 00000060
    const std::size_t second = hexdump::kDumpLinePitch;
    const struct {
        std::size_t position;
        std::optional<std::uint64_t> byte;
    } cases[] = {
        {9 + 3 * 15, 0x5F},              // first digit of the line's last hex cell
        {9 + 3 * 15 + 1, 0x5F},          // second digit
        {58 + 15, 0x5F},                 // its character cell
        {9, std::nullopt},               // 0x50: before the dumped range
        {3, std::nullopt},               // the offset column
        {second + 9, 0x60},
        {second + 9 + 3 * 7 + 2, std::nullopt}, // the "-" between bytes 7 and 8
        {second + 9 + 3 * 8, 0x68},
        {second + 57, std::nullopt},     // between the hex and the character columns
        {second + 58, 0x60},
        {2 * second + 9, std::nullopt},  // past the text
    };
    for (const auto& c : cases)
        EXPECT_EQ(hexdump::byteAtPosition(dump, c.position), c.byte) << c.position;
}

TEST(DiffStyling, OffsetColumnsAndDifferingCells)
{
    Bytes a = counting(0x40);
    Bytes b = a;
    b[0x07] = 0x99;         // byte 7 of line 0: columns 30-32 and 65
    b[0x18] = b[0x19] = 0;  // two adjacent bytes of line 1
    b[0x2A] ^= 0x01;        // low digit only
    b[0x3F] ^= 0x80;        // the 16th and last byte of line 3
    const std::string left = renderDump(a, 0, a.size());
    const std::string right = renderDump(b, 0, b.size());

    EXPECT_EQ(hexdump::offsetStyleRuns(left.size(), left.size()),
              (std::vector<StyleRun>{{0, 8, 3}, {75, 8, 3}, {150, 8, 3}, {225, 8, 3}}));
    EXPECT_EQ(hexdump::offsetStyleRuns(left.size(), 80).size(), 2u);

    const auto runs = hexdump::diffStyleRuns(left, right, left.size());
    const std::vector<StyleRun> want = {
        {30, 3, 8},       {65, 1, 8},                     // byte 7
        {75 + 33, 3, 8},  {75 + 66, 1, 8},                // line 1, byte 8
        {75 + 36, 3, 8},  {75 + 67, 1, 8},                // line 1, byte 9
        {150 + 39, 3, 8}, {150 + 68, 1, 8},               // line 2, byte 10
        {225 + 54, 3, 8}, {225 + 73, 1, 8},               // line 3, byte 15
    };
    EXPECT_EQ(runs, want);
    EXPECT_TRUE(hexdump::diffStyleRuns(left, left, left.size()).empty());
    // Only lines starting at or before the position asked for.
    EXPECT_EQ(hexdump::diffStyleRuns(left, right, 74).size(), 2u);
}

TEST(DiffStyling, BlanksAgainstDigitsAndLinesOnOneSideOnly)
{
    const Bytes a = counting(0x40);
    const std::string left = renderDump(a, 0x00, 0x20);  // two full lines
    const std::string right = renderDump(a, 0x02, 0x30); // blanks at bytes 0-1, a third line
    const auto runs = hexdump::diffStyleRuns(left, right, right.size());
    EXPECT_EQ(runs, (std::vector<StyleRun>{{9, 3, 8}, {58, 1, 8}, {12, 3, 8}, {59, 1, 8}}));
}
