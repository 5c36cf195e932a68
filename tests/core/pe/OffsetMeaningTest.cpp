// The meaning of a file offset: one offset of each kind, found by reading the structures from
// the built bytes here, independently of the lookup.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/pe/ByteReader.h"
#include "core/pe/ExportListing.h"
#include "core/pe/HeaderFields.h"
#include "core/pe/HexText.h"
#include "core/pe/ImportListing.h"
#include "core/pe/OffsetMeaning.h"
#include "core/pe/PeLimits.h"
#include "support/NoisyPe.h"
#include "support/PeTestUtil.h"

using namespace twinscope;
using namespace twinscope::fixtures;
using pe::MeaningKind;
using pe::MeaningLink;
using pe::MeaningTab;

namespace {

struct Fixture {
    Bytes bytes;
    Layout layout;
};

// .text, .rdata (relocations at its start), .bss (no raw data; its PointerToRawData points
// into the overlay), then the builder's import and export sections, and 0x40 bytes of overlay.
// The exports start at ordinal 5: "first", "second", one by ordinal only (7), then "third".
Fixture richFile(bool pe64)
{
    PeBuilder b(pe64);
    b.dosStub(Bytes(0x40, 0x90));
    b.addSection({.name = ".text", .data = Bytes(0x200, 0x90)});
    Bytes rdata(0x200, 0);
    put32(rdata, 0, 0x3000); // one relocation block: page RVA, size, two entries
    put32(rdata, 4, 12);
    b.addSection({.name = ".rdata", .data = rdata, .characteristics = 0x40000040});
    b.addSection({.name = ".bss", .data = {}, .characteristics = 0xC0000080, .virtualSize = 0x100, .sizeOfRawData = 0u});
    b.imports({{"KERNEL32.dll", {{"ExitProcess", 0x120}, {"", 0, 17u}}}});
    b.exports({"rich.dll", 5, {{"first", 0x1000}, {"second", 0x1010}, {"third", 0x1030, 3}}});
    Bytes bytes = b.build();
    const Layout l = b.layout();
    put32(bytes, l.dataDirectories + 5 * 8, 0x2000); // .rdata's RVA
    put32(bytes, l.dataDirectories + 5 * 8 + 4, 12);
    const std::uint32_t addresses = l.exportDirectoryOffset + 40; // where the builder puts them
    put32(bytes, addresses + 4 * 2, 0x1020);                   // the export without a name
    put32(bytes, l.sectionHeaders[2] + 20, static_cast<std::uint32_t>(bytes.size()) + 0x20);
    bytes.resize(bytes.size() + 0x40, 0xEE);
    return {bytes, l};
}

// The same file with the relocation directory cut to its first 8 bytes: the block's header,
// though the block says it is 12 bytes long.
Bytes shortRelocations(bool pe64)
{
    Fixture f = richFile(pe64);
    put32(f.bytes, f.layout.dataDirectories + 5 * 8 + 4, 8);
    return f.bytes;
}

} // namespace

TEST(OffsetMeaning, OneOffsetOfEachKind)
{
    for (bool pe64 : {false, true}) {
        SCOPED_TRACE(pe64 ? "PE32+" : "PE32");
        const Fixture f = richFile(pe64);
        const auto image = mustParse(f.bytes);
        const pe::ByteReader in(f.bytes);
        const Layout& l = f.layout;
        const unsigned width = pe64 ? 8 : 4;
        const auto importOffset = [&](std::uint64_t rva) { return rva - l.importSectionRva + l.importSectionOffset; };
        const auto exportOffset = [&](std::uint64_t rva) { return rva - l.exportSectionRva + l.exportSectionOffset; };

        const std::uint64_t descriptor = importOffset(*in.u32(l.dataDirectories + 8));
        const std::uint64_t lookup = importOffset(*in.u32(descriptor));
        const std::uint64_t bound = importOffset(*in.u32(descriptor + 16));
        const std::uint64_t hintName = importOffset(*in.u32(lookup));
        const std::uint64_t addresses = exportOffset(*in.u32(l.exportDirectoryOffset + 28));
        const std::uint64_t firstName = exportOffset(*in.u32(exportOffset(*in.u32(l.exportDirectoryOffset + 32))));
        const std::uint64_t text = image.sections[0].pointerToRawData;
        const std::uint64_t rdata = image.sections[1].pointerToRawData;
        const std::uint64_t overlay = f.bytes.size() - 0x40;
        const std::uint64_t afterSectionTable = l.sectionTable + 40 * image.sections.count();

        // The rows of the views, found by name.
        const auto rowNamed = [](const auto& rows, const std::string& name) {
            const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.name == name; });
            return static_cast<std::size_t>(it - rows.begin());
        };
        const auto header = pe::headerFieldRows(image);
        const auto imports = pe::listImports(image).rows;
        const auto exports = pe::listExports(image).rows;
        const MeaningLink lfanew{MeaningTab::Header, rowNamed(header, "e_lfanew")};
        const MeaningLink timeDateStamp{MeaningTab::Header, rowNamed(header, "TimeDateStamp")};
        const MeaningLink kernel32{MeaningTab::Import, rowNamed(imports, "KERNEL32.DLL")};
        const MeaningLink exitProcess{MeaningTab::Import, rowNamed(imports, "ExitProcess")};
        const MeaningLink ordinal17{MeaningTab::Import, rowNamed(imports, "ExitProcess") + 1};
        const MeaningLink second{MeaningTab::Export, rowNamed(exports, "second")};
        const MeaningLink first{MeaningTab::Export, rowNamed(exports, "first")};

        const struct {
            std::uint64_t offset;
            MeaningKind kind;
            std::string text;
            MeaningLink link = {};
            Bytes (*file)(bool pe64) = nullptr; // another file than richFile()
        } cases[] = {
            {0x3C, MeaningKind::DosHeader, "DOS header e_lfanew", lfanew},
            {0x50, MeaningKind::DosStub, "DOS stub"},
            {l.ntHeaders + 1, MeaningKind::NtHeaders, "PE signature", {MeaningTab::Header, rowNamed(header, "Signature")}},
            {l.ntHeaders + 10, MeaningKind::NtHeaders, "file header TimeDateStamp", timeDateStamp},
            {l.optionalHeader + 56, MeaningKind::NtHeaders, "optional header SizeOfImage", {MeaningTab::Header, rowNamed(header, "SizeOfImage")}},
            {l.dataDirectories + 12, MeaningKind::DataDirectory, "data directory 1 (Import) Size", {MeaningTab::Header, rowNamed(header, "ImportSize")}},
            {l.sectionTable + 40 + 9, MeaningKind::SectionHeader, "section header 2 (.rdata) VirtualSize"},
            {afterSectionTable - 1, MeaningKind::SectionHeader, "section header 5 (.idata) Characteristics"},
            {afterSectionTable, MeaningKind::Headers, "PE headers"},
            {descriptor + 17, MeaningKind::ImportDescriptor, "import descriptor 1 (KERNEL32.dll) FirstThunk", kernel32},
            {lookup, MeaningKind::ImportThunk, "import thunk KERNEL32.dll!ExitProcess", exitProcess},
            {bound + width, MeaningKind::ImportThunk, "import thunk KERNEL32.dll!#17", ordinal17},
            {hintName + 3, MeaningKind::ImportHintName, "hint/name of KERNEL32.dll!ExitProcess", exitProcess},
            {l.exportDirectoryOffset + 5, MeaningKind::ExportDirectory, "export directory TimeDateStamp"},
            {addresses + 4, MeaningKind::ExportAddress, "export address of second", second},
            {addresses + 8, MeaningKind::ExportAddress, "export address of ordinal 7"},
            {firstName + 1, MeaningKind::ExportName, "export name first", first},
            {rdata + 9, MeaningKind::Relocation, "base relocation block at RVA 00003000"},
            {rdata + 12, MeaningKind::Section, "section .rdata at RVA 0000200C"},
            {rdata + 7, MeaningKind::Relocation, "base relocation block at RVA 00003000", {}, shortRelocations},
            {rdata + 8, MeaningKind::Section, "section .rdata at RVA 00002008", {}, shortRelocations},
            // Code the file names: by its export here, by COFF or database symbols elsewhere.
            {text + 0x10, MeaningKind::Section, "function second in section .text at RVA 00001010"},
            {text + 0x1C, MeaningKind::Section, "function second+0xC in section .text at RVA 0000101C"},
            {text + 0x0F, MeaningKind::Section, "function first+0xF in section .text at RVA 0000100F"},
            {overlay, MeaningKind::Overlay, "overlay"}, // .bss's PointerToRawData lies later: no data
            {overlay + 0x20, MeaningKind::Overlay, "overlay"},
            {f.bytes.size() - 1, MeaningKind::Overlay, "overlay"},
            {f.bytes.size(), MeaningKind::Nowhere, "past the end of the file"},
        };
        const pe::OffsetMeanings meanings(image);
        for (const auto& c : cases) {
            const pe::Meaning m = c.file ? pe::OffsetMeanings(mustParse(c.file(pe64))).at(c.offset) : meanings.at(c.offset);
            EXPECT_EQ(m.text, c.text) << std::hex << c.offset;
            EXPECT_EQ(m.kind, c.kind) << c.text;
            EXPECT_EQ(m.link, c.link) << c.text;
        }
    }
}

// An import walk that only its budget ends: the thunk array runs through sections that all map
// the same raw data and on into one with raw data of its own, where the budget runs out. The
// last thunk the listing lists is named, with its row; the next one, left out of the listing,
// is not named at all.
TEST(OffsetMeaning, AnImportWalkNamesTheThunksTheListingListsAndNoMore)
{
    constexpr std::uint32_t kPage = 0x1000, kAliases = 6, kShared = 0x400;
    constexpr std::uint32_t kTailVa = 0x1000 + kAliases * kPage, kTailRaw = kShared + kPage;
    constexpr std::uint32_t kIdataVa = kTailVa + kPage, kIdataRaw = kTailRaw + kPage;
    Bytes thunks(kPage);
    for (std::uint32_t k = 0; k < kPage; k += 4)
        put32(thunks, k, 0x80000001); // imported by ordinal 1
    Bytes idata(0x200, 0);
    put32(idata, 12, kIdataVa + 0x40); // the descriptor: Name and FirstThunk
    put32(idata, 16, 0x1000);
    const std::string dll = "ALIAS.dll";
    std::copy(dll.begin(), dll.end(), idata.begin() + 0x40);

    PeBuilder b(false);
    for (std::uint32_t i = 0; i < kAliases; ++i)
        b.addSection({.name = "alias", .data = i == 0 ? thunks : Bytes{}, .characteristics = 0x40000040,
                      .virtualAddress = 0x1000 + i * kPage, .virtualSize = kPage, .pointerToRawData = kShared,
                      .sizeOfRawData = kPage});
    b.addSection({.name = "tail", .data = thunks, .characteristics = 0x40000040, .virtualAddress = kTailVa,
                  .pointerToRawData = kTailRaw});
    b.addSection({.name = ".idata", .data = idata, .characteristics = 0xC0000040, .virtualAddress = kIdataVa,
                  .pointerToRawData = kIdataRaw});
    Bytes bytes = b.build();
    put32(bytes, b.layout().dataDirectories + 8, kIdataVa);
    put32(bytes, b.layout().dataDirectories + 12, 40);
    const auto image = mustParse(bytes);

    // The descriptor takes one entry of the budget, each thunk one: the thunk numbered
    // budget - 2 is the last listed, and it lies in the tail, as does the next.
    const std::uint64_t budget = pe::importEntryBudget(bytes.size());
    const std::uint64_t lastListed = budget - 2;
    ASSERT_EQ(lastListed / (kPage / 4), kAliases) << "the budget does not run out in the tail";
    ASSERT_LT((lastListed + 1) / (kPage / 4), kAliases + 1u);
    const auto listing = pe::listImports(image);
    ASSERT_TRUE(listing.truncated);
    ASSERT_EQ(listing.rows.size(), budget); // the DLL's row, then one for each thunk listed

    const std::uint64_t lastAt = kTailRaw + 4 * (lastListed - kAliases * (kPage / 4));
    const struct {
        std::uint64_t offset;
        MeaningKind kind;
        std::string text;
        MeaningLink link;
    } cases[] = {
        {lastAt, MeaningKind::ImportThunk, "import thunk ALIAS.dll!#1", {MeaningTab::Import, listing.rows.size() - 1}},
        {lastAt + 3, MeaningKind::ImportThunk, "import thunk ALIAS.dll!#1", {MeaningTab::Import, listing.rows.size() - 1}},
        {lastAt + 4, MeaningKind::Section, "section tail at RVA " + pe::hexUpper(kTailVa + (lastAt + 4 - kTailRaw), 8), {}},
        {kShared, MeaningKind::ImportThunk, "import thunk ALIAS.dll!#1", {MeaningTab::Import, 1}},
    };
    const pe::OffsetMeanings meanings(image);
    for (const auto& c : cases) {
        const pe::Meaning m = meanings.at(c.offset);
        EXPECT_EQ(m.text, c.text) << std::hex << c.offset;
        EXPECT_EQ(m.kind, c.kind) << c.text;
        EXPECT_EQ(m.link, c.link) << c.text;
    }
}

// The structures build noise lies in: each noise range named for what it is, the rest of its
// structure by the structure.
TEST(OffsetMeaning, NoiseAndTheStructuresAroundIt)
{
    const NoisyPe f = noisyPe();
    constexpr std::uint64_t rdata = NoisyPe::kRdataRaw;
    const struct {
        std::uint64_t offset;
        MeaningKind kind;
        std::string text;
    } cases[] = {
        {0x7F, MeaningKind::DosStub, "DOS stub"},
        {0x80, MeaningKind::RichHeader, "Rich header"},
        {0x9F, MeaningKind::RichHeader, "Rich header"},
        {rdata + 4, MeaningKind::Debug, "debug directory TimeDateStamp"},
        {rdata + 12, MeaningKind::Debug, "debug directory entry 1"},
        {rdata + 28 + 27, MeaningKind::Debug, "debug directory entry 2"},
        {rdata + 0x80, MeaningKind::Debug, "debug data of debug directory entry 2"},
        {rdata + 0x84, MeaningKind::Debug, "CodeView PDB signature and age"},
        {rdata + 0x97, MeaningKind::Debug, "CodeView PDB signature and age"},
        {rdata + 0x98, MeaningKind::Debug, "debug data of debug directory entry 2"},
        {rdata + 0x300, MeaningKind::Section, "section .rdata at RVA 00002300"},
        {rdata + 0x104, MeaningKind::Resource, "resource directory TimeDateStamp"},
        {rdata + 0x10F, MeaningKind::Resource, "resource data"},
        {f.bytes.size() - 0x20, MeaningKind::Certificate, "certificate table"},
        {f.bytes.size() - 1, MeaningKind::Certificate, "certificate table"},
    };
    const pe::OffsetMeanings meanings(mustParse(f.bytes));
    for (const auto& c : cases) {
        const pe::Meaning m = meanings.at(c.offset);
        EXPECT_EQ(m.text, c.text) << std::hex << c.offset;
        EXPECT_EQ(m.kind, c.kind) << c.text;
    }
}
