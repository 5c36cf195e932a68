#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "core/pe/AddressTranslation.h"
#include "core/pe/SectionRows.h"
#include "core/pe/SectionTable.h"
#include "support/PeTestUtil.h"

using namespace twinscope;
using namespace twinscope::fixtures;
using pe::FileOffset;
using pe::Rva;

TEST(SectionTable, CodeFlagNeedsExactlyExecuteReadOrExecuteReadWrite)
{
    const std::pair<std::uint32_t, bool> cases[] = {
        {0x60000020, true},  {0xE0000020, true},  {0xE0000000, true}, {0x600000FF, true},
        {0x68000020, false}, {0x62000020, false}, {0xE2000020, false}, {0x20000020, false},
        {0x40000040, false}, {0xC0000040, false}, {0x00000020, false},
    };
    for (auto [characteristics, code] : cases)
        EXPECT_EQ(pe::isCodeSection(characteristics), code) << std::hex << characteristics;
}

namespace {

// The layout of the address examples: headers of 0x400 bytes, a first section with raw
// data at 0x400..0x600 mapped at RVA 0x1000, a second at 0x600..0x800 mapped at 0x3000.
Bytes addressFixture(bool pe64, std::uint64_t imageBase)
{
    PeBuilder b(pe64);
    b.imageBase(imageBase).sizeOfHeaders(0x400);
    b.addSection({.name = ".text", .data = codeBytes(0x200), .virtualAddress = 0x1000,
                  .pointerToRawData = 0x400, .sizeOfRawData = 0x200});
    b.addSection({.name = ".data", .data = Bytes(0x200, 1), .characteristics = 0xC0000040,
                  .virtualAddress = 0x3000, .pointerToRawData = 0x600, .sizeOfRawData = 0x200});
    Bytes bytes = b.build();
    bytes.resize(0x900, 0xCC); // 0x100 bytes of overlay
    return bytes;
}

} // namespace

TEST(AddressTranslation, OffsetToRvaAndShownAddress)
{
    struct Case {
        bool pe64;
        std::uint64_t imageBase;
        std::uint64_t offset;
        std::uint64_t rva;
        std::uint64_t shown;
    };
    const Case cases[] = {
        {false, 0x400000, 0x400, 0x1000, 0x401000},
        {false, 0x400000, 0x3FF, 0x3FF, 0x4003FF},  // header region, no section looked up
        {false, 0x400000, 0x650, 0x3050, 0x403050}, // second section
        {false, 0x400000, 0x850, 0x850, 0x400850},  // overlay: RVA is the offset
        {false, 0x80000000, 0x400, 0x1000, 0x80001000},
        {true, 0x140000000, 0x400, 0x1000, 0x1000},     // relative rule
        {true, 0x10000000, 0x400, 0x1000, 0x10001000},  // low base: full address
        {true, 0x50000000, 0x400, 0x1000, 0x50001000},  // the rule needs "greater than"
        {true, 0x50000001, 0x400, 0x1000, 0x1000},
        {true, 0xFFFF800000000000, 0x400, 0x1000, 0xFFFF800000001000}, // negative: full
    };
    for (const auto& c : cases) {
        const auto img = mustParse(addressFixture(c.pe64, c.imageBase));
        const Rva rva = pe::offsetToRva(img, FileOffset{c.offset});
        EXPECT_EQ(rva.value, c.rva) << std::hex << c.offset << " base " << c.imageBase;
        const std::uint64_t shown = pe::displayAddress(img, rva);
        EXPECT_EQ(shown, c.shown) << std::hex << c.offset << " base " << c.imageBase;
        // And back, through the section the offset lies in.
        const auto section = pe::sectionForOffset(img, FileOffset{c.offset});
        EXPECT_EQ(pe::displayAddressToOffset(img, shown, section).value, c.offset);
    }
}

TEST(AddressTranslation, CurrentSectionOfOffsets)
{
    const auto img = mustParse(addressFixture(false, 0x400000));
    EXPECT_EQ(pe::sectionForOffset(img, FileOffset{0x100}), (pe::CurrentSection{0, 0}));
    EXPECT_EQ(pe::sectionForOffset(img, FileOffset{0x5FF}), (pe::CurrentSection{0x1000, 0x400}));
    EXPECT_EQ(pe::sectionForOffset(img, FileOffset{0x600}), (pe::CurrentSection{0x3000, 0x600}));
    EXPECT_EQ(pe::sectionForOffset(img, FileOffset{0x800}), (pe::CurrentSection{0, 0}));
    // A whole listing is translated back with one section, also rows that lie elsewhere.
    EXPECT_EQ(pe::displayAddressToOffset(img, 0x401200, {0x1000, 0x400}).value, 0x600u);
}

// A section mapped near the top of the 32-bit range: the RVA of a later byte passes 4 GiB,
// and the shown address still leads back to the same file position.
TEST(AddressTranslation, RvasPastFourGigabytesRoundTrip)
{
    PeBuilder b(false);
    b.addSection({.name = "high", .data = Bytes(0x2000, 1), .virtualAddress = 0xFFFFF000,
                  .pointerToRawData = 0x400, .sizeOfRawData = 0x2000});
    const auto img = mustParse(b.build());
    const pe::FileOffset offset{0x1500};
    const pe::Rva rva = pe::offsetToRva(img, offset);
    EXPECT_EQ(rva.value, 0x100000100u);
    const std::uint64_t shown = pe::displayAddress(img, rva);
    EXPECT_EQ(shown, 0x100400100u);
    EXPECT_EQ(pe::displayAddressToOffset(img, shown, pe::sectionForOffset(img, offset)), offset);
}

// Headers larger than 4 KB: the RVA of a header byte is its offset, not the offset's low bits.
TEST(AddressTranslation, LargeHeaderRegionUsesTheWholeOffset)
{
    PeBuilder b(false);
    b.sizeOfHeaders(0x2000);
    b.addSection({.name = ".text", .data = codeBytes(0x200), .virtualAddress = 0x3000,
                  .pointerToRawData = 0x2000, .sizeOfRawData = 0x200});
    Bytes bytes = b.build();
    const auto img = mustParse(bytes);
    EXPECT_EQ(pe::offsetToRva(img, FileOffset{0x1234}).value, 0x1234u);
    EXPECT_EQ(pe::offsetToRva(img, FileOffset{0x2010}).value, 0x3010u);
}

TEST(SectionTable, LookupTakesTheFirstSectionWithRawDataHoldingTheOffset)
{
    PeBuilder b(false);
    // An empty section (no raw data) sharing its pointer with the one that has the data,
    // followed by two sections whose raw ranges overlap.
    b.addSection({.name = ".bss", .data = {}, .characteristics = 0xC0000080,
                  .pointerToRawData = 0x400, .sizeOfRawData = 0});
    b.addSection({.name = "first", .data = Bytes(0x400, 1), .pointerToRawData = 0x400,
                  .sizeOfRawData = 0x400});
    b.addSection({.name = "second", .data = Bytes(0x400, 2), .pointerToRawData = 0x600,
                  .sizeOfRawData = 0x400});
    const auto img = mustParse(b.build());
    EXPECT_EQ(img.sections.findByOffset(FileOffset{0x400}), 1u);
    EXPECT_EQ(img.sections.findByOffset(FileOffset{0x700}), 1u); // both hold it: earlier wins
    EXPECT_EQ(img.sections.findByOffset(FileOffset{0x900}), 2u);
    EXPECT_EQ(img.sections.findByOffset(FileOffset{0xA00}), std::nullopt);
}

TEST(SectionRows, CellTexts)
{
    PeBuilder b(false);
    b.addSection({.name = "\xE9tiquet8", .data = codeBytes(0x10), .characteristics = 0x20,
                  .virtualSize = 0x10});
    b.addSection({.name = ".text", .data = codeBytes(0x10), .characteristics = 0x60000020});
    const auto rows = pe::sectionRows(mustParse(b.build()).sections);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (pe::SectionRow{"\xE9tiquet8", "00001000", "00000010", "00000200",
                                       "00000200", "20", false, ""}));
    EXPECT_EQ(rows[1].characteristics, "60000020");
    EXPECT_TRUE(rows[1].code);
}

// The offset lookup answers as a walk of the table in order would, for tables of overlapping,
// nested, empty and repeated sections, at every edge; and stays a search over 65,535 of them.
TEST(SectionTable, FindByOffsetAgreesWithAWalkOfTheTable)
{
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    for (const std::uint32_t count : {1u, 2u, 7u, 40u, 300u, 65535u}) {
        SCOPED_TRACE(count);
        Bytes headers(std::size_t{count} * pe::kSectionHeaderSize);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t at = std::size_t{i} * pe::kSectionHeaderSize;
            put32(headers, at + 16, next(5) == 0 ? 0 : next(0x300)); // SizeOfRawData, some empty
            put32(headers, at + 20, next(0x1000));                  // PointerToRawData
        }
        if (count > 1) // one section reaching to the top of the 32-bit range
            put32(headers, 16, 0xFFFFFFFF);
        const auto table = pe::SectionTable::read(pe::ByteReader(headers), 0, count);
        ASSERT_EQ(table.count(), count);
        const auto walk = [&](std::uint64_t offset) -> std::optional<std::size_t> {
            for (std::size_t i = 0; i < table.count(); ++i)
                if (table[i].holdsOffset(FileOffset{offset}))
                    return i;
            return std::nullopt;
        };
        // Every edge of small tables; a sample of a large one, against the same walk.
        std::vector<std::uint64_t> offsets;
        for (std::size_t i = 0; i < std::min<std::size_t>(count, 300); ++i)
            for (std::uint64_t edge :
                 {std::uint64_t{table[i].pointerToRawData},
                  std::uint64_t{table[i].pointerToRawData} + table[i].sizeOfRawData})
                for (std::uint64_t d : {0, 1})
                    offsets.push_back(edge >= d ? edge - d : 0);
        offsets.push_back(0xFFFFFFFFu + std::uint64_t{0x1000});
        for (std::uint64_t offset : offsets)
            ASSERT_EQ(table.findByOffset(FileOffset{offset}), walk(offset)) << offset;
    }
}

// Section names longer than 8 bytes are stored as "/N" and read from the COFF string table,
// as far as the table and the file are sound; a name that does not resolve stays as stored.
TEST(SectionTable, LongNamesComeFromTheStringTable)
{
    const std::string huge(300, 'x');
    const auto build = [&](std::optional<std::uint32_t> declaredSymbols, std::optional<std::uint32_t> tableSize,
                           bool cutAtName = false) {
        PeBuilder b(false);
        b.addSection({.name = ".text", .data = codeBytes(0x10)});
        b.addSection({.name = ".debug_info", .data = Bytes(0x10, 1), .characteristics = 0x42000040});
        b.addSection({.name = "." + huge, .data = Bytes(0x10, 2), .characteristics = 0x42000040});
        b.coffTable({{{"_main", 0, 1}, {"_a_static_function_with_a_long_name", 0x8, 1, 0x20, 3}},
                     declaredSymbols,
                     tableSize});
        Bytes bytes = b.build();
        if (cutAtName) // the file ends inside the first long name
            bytes.resize(b.layout().stringTable + 4 + 3);
        return bytes;
    };
    const struct {
        const char* what;
        Bytes file;
        std::vector<std::string> names;
    } cases[] = {
        {"resolved", build({}, {}), {".text", ".debug_info", "." + huge.substr(0, pe::kMaxLongSectionName - 1)}},
        {"a symbol count past the end of the file", build(0x40000000, {}), {".text", "/4", "/16"}},
        {"a symbol count that overflows 32 bits", build(0xFFFFFFFF, {}), {".text", "/4", "/16"}},
        {"a table size that leaves the names out", build({}, 8), {".text", ".deb", "/16"}},
        {"a table size of nothing", build({}, 4), {".text", "/4", "/16"}},
        {"a table size past the end of the file", build({}, 0x7FFFFFFF), {".text", ".debug_info", "." + huge.substr(0, 255)}},
        {"a file cut short in a name", build({}, {}, true), {".text", ".de", "/16"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const pe::PeImage image = mustParse(c.file);
        ASSERT_EQ(image.sections.count(), c.names.size());
        for (std::size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(image.sections[i].name(), c.names[i]) << i;
    }
    const pe::PeImage plain = mustParse(build({}, {}));
    EXPECT_EQ(plain.sections[1].storedName(), "/4");
    EXPECT_EQ(pe::sectionRows(plain.sections)[1].name, "/4") << "the listing keeps the stored name";
    EXPECT_EQ(pe::sectionRows(plain.sections)[1].longName, ".debug_info");

    // Stored names that are not "/" and digits stay as they are.
    const Bytes odd = build({}, {});
    const pe::PeImage parsed = mustParse(odd);
    const std::size_t secondHeader = parsed.ntHeaders + 24 + parsed.sizeOfOptionalHeader() + 40;
    for (const char* stored : {"/4x", "/", "/0", "/-4"}) {
        Bytes f = odd;
        std::fill_n(f.begin() + static_cast<std::ptrdiff_t>(secondHeader), 8, 0);
        std::copy_n(stored, std::strlen(stored), f.begin() + static_cast<std::ptrdiff_t>(secondHeader));
        EXPECT_EQ(mustParse(f).sections[1].name(), stored);
    }
}
