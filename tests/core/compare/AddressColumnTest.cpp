/*
 * Checks the address column of a listing and the copying of dump text, using fixed inputs and
 * exact expected strings. Cells are converted between file offsets and virtual addresses through a
 * section's address and offset pair plus an image base, then turned into clipboard text. The dump
 * test selects by character positions in the rendered text, so it depends on the exact line
 * layout. The tests share no state.
 */
#include <gtest/gtest.h>

#include "core/compare/AddressColumn.h"
#include "core/hexdump/DumpSelection.h"
#include "core/hexdump/DumpText.h"

using namespace twinscope;
using compare::AddressMode;
using compare::ListAddressing;

TEST(AddressColumn, ConvertsBetweenFormsWithTheListsSection)
{
    // Section address, section file offset, image base, then whether cells leave the base out.
    // Offset 0x400 becomes 0x400 - 0x400 + 0x1000 + 0x400000 = 0x401000.
    const ListAddressing pe32{{0x1000, 0x400}, 0x400000, false};
    // With a zero pair the offset itself is added to the base: 0x40 gives 0x400040.
    const ListAddressing headers{{0, 0}, 0x400000, false};
    const ListAddressing relative{{0x1000, 0x400}, 0x180000000, true};
    // Offset 0x400 maps to 0x140001000, nine digits where a cell has eight.
    const ListAddressing wide{{0x1000, 0x400}, 0x140000000, false};
    const struct {
        const char* cell;
        AddressMode to;
        ListAddressing list;
        const char* expected;
    } cases[] = {
        {"00000400:", AddressMode::Va, pe32, "00401000:"},
        {"00401000:", AddressMode::Offset, pe32, "00000400:"},
        {"0040100A", AddressMode::Offset, pe32, "0000040A:"}, // an undecodable byte's cell
        {"00000040:", AddressMode::Va, headers, "00400040:"},
        {"00001000:", AddressMode::Offset, relative, "00000400:"},
        {"00000400:", AddressMode::Va, relative, "00001000:"},
        {"00000400:", AddressMode::Va, wide, "14000100:"}, // a longer number keeps its first eight digits
        {"", AddressMode::Va, pe32, ""},                  // blank rows stay blank
        {"", AddressMode::Offset, pe32, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compare::convertAddressCell(c.cell, c.to, c.list), c.expected) << c.cell;
    // Back and forth gives the same text.
    EXPECT_EQ(compare::convertAddressCell(
                  compare::convertAddressCell("00401234:", AddressMode::Offset, pe32), AddressMode::Va, pe32),
              "00401234:");

    EXPECT_EQ(compare::addressColumnForm("  [VA]"), AddressMode::Va);
    EXPECT_EQ(compare::addressColumnForm("[OFFSET]"), AddressMode::Offset);
    EXPECT_EQ(compare::addressColumnForm(""), std::nullopt);
}

TEST(AddressColumn, CopyTexts)
{
    const ListAddressing pe32{{0x1000, 0x400}, 0x400000, false};
    const ListAddressing relative{{0x1000, 0x400}, 0x180000000, true};
    EXPECT_EQ(compare::copyAddressText("00401000:", AddressMode::Va, pe32), "00401000");
    // Copying drops the colon and adds the base that a relative cell leaves out: 0x180000000 +
    // 0x1000.
    EXPECT_EQ(compare::copyAddressText("00001000:", AddressMode::Va, relative), "180001000");
    EXPECT_EQ(compare::copyAddressText("00000400:", AddressMode::Offset, relative), "00000400");
    EXPECT_EQ(compare::copyLineText("00401000:", AddressMode::Va, pe32, "8B4508", "mov eax, dword ptr [ebp+08h]"),
              "00401000:  8B4508  mov eax, dword ptr [ebp+08h]");
    // A blank row still yields the colon and both two-space separators.
    EXPECT_EQ(compare::copyLineText("", AddressMode::Va, pe32, "", ""), ":    ");

    // The sign picks the end: negative gives the first row, positive the last of 25 rows (10 + 25
    // - 1 = 34), zero no row.
    EXPECT_EQ(compare::followingRow(10, 25, -3), 10);
    EXPECT_EQ(compare::followingRow(10, 25, 25), 34);
    EXPECT_EQ(compare::followingRow(10, 25, 0), std::nullopt);
}

TEST(DumpSelection, CopiesTheCharactersOfTheSelectedBytes)
{
    std::vector<std::uint8_t> bytes(64);
    // Letters repeat every 26 bytes, so byte 32, which opens the third line, is 'G'.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t('A' + i % 26);
    const std::string dump = hexdump::renderDump(bytes, 4, 40); // 3 lines, first 4 blank
    // A line is 75 characters with its newline: hex digits of byte i start at 9 + 3 * i, the
    // character column at 58.
    ASSERT_EQ(dump.size(), 3 * 75u);
    // From the hex digits of byte 4 (line 0) to the middle of byte 17's digits (line 1).
    EXPECT_EQ(hexdump::selectedBytesAsText(dump, 9 + 3 * 4, 75 + 9 + 3 * 1 + 1), "EFGHIJKLMNOPQR");
    // The blank positions before the range give nothing; a selection in the character column
    // takes those characters.
    EXPECT_EQ(hexdump::selectedBytesAsText(dump, 0, 9 + 3 * 5 + 1), "EF");
    EXPECT_EQ(hexdump::selectedBytesAsText(dump, 75 + 58, 75 + 61), "QRS");
    EXPECT_EQ(hexdump::selectedBytesAsText(dump, 30, 30), "");
    // The end lies far past the 225 characters and is cut to the dump; byte 39 is the last, as the
    // range excludes 40.
    EXPECT_EQ(hexdump::selectedBytesAsText(dump, 2 * 75 + 9, 10000), "GHIJKLMN");
}
