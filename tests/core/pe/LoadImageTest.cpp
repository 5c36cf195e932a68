/*
 * Checks how PE bytes become either a loaded image or a LoadError, and what a load keeps when
 * headers are damaged, cut short or overstated. Most tests build a small file with simplePe,
 * change a few bytes at offsets taken from the builder's layout, and parse the result in memory.
 * Two tests go through pe::loadImage and real files in a temporary folder, since open errors and
 * independence from the disk can't be seen in memory. The layout is read after build(), and
 * expected numbers rest on the file simplePe produces.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "core/pe/FileReport.h"
#include "core/pe/PeImage.h"
#include "support/PeTestUtil.h"

using namespace twinscope;
using namespace twinscope::fixtures;
using pe::Arch;
using pe::LoadError;

TEST(LoadImage, Pe32AndPe32PlusSummaryValues)
{
    auto b32 = simplePe(false);
    b32.imageBase(0x00400000).entryPoint(0x1010);
    const auto img32 = mustParse(b32.build());
    EXPECT_EQ(img32.arch, Arch::Pe32);
    EXPECT_EQ(img32.imageBase, 0x400000u);
    EXPECT_EQ(img32.addressOfEntryPoint, 0x1010u);
    EXPECT_EQ(img32.baseOfCode, 0x1000u);
    EXPECT_EQ(img32.baseOfData(), 0x2000u);
    EXPECT_EQ(img32.sizeOfCode, 0x400u);
    ASSERT_EQ(img32.sections.count(), 2u);
    EXPECT_EQ(img32.sections[1].name(), ".data");

    auto b64 = simplePe(true);
    // This base needs 33 bits, so reading only its low half would give 0x80000000 and fail the
    // check below.
    b64.imageBase(0x0000000180000000ull);
    const auto img64 = mustParse(b64.build());
    EXPECT_EQ(img64.arch, Arch::Pe32Plus);
    EXPECT_EQ(img64.imageBase, 0x180000000ull);
    EXPECT_EQ(img64.baseOfData(), 0u); // PE32+ has no such field
    EXPECT_EQ(img64.sections.count(), 2u);
}

// The DOS stub holds a decoy "PE\0\0" followed by a PE32+ magic: a byte scan would take the
// headers from there; e_lfanew names the real PE32 ones.
TEST(LoadImage, HeadersAreFoundThroughLfanewNotByScanning)
{
    const std::string text = "This program cannot be run in DOS mode.\r\n$";
    Bytes stub(text.begin(), text.end());
    const std::size_t decoy = stub.size();
    // Room for the signature (4), the file header (20) and the magic (2). The zero fill also
    // supplies the last two bytes of the decoy's "PE\0\0", so only the letters and the magic are
    // written by hand.
    stub.resize(decoy + 4 + 20 + 2, 0);
    stub[decoy] = 'P';
    stub[decoy + 1] = 'E';
    put16(stub, decoy + 24, 0x20B);
    auto b = simplePe(false);
    b.dosStub(stub).imageBase(0x10000000);
    const auto bytes = b.build();
    const auto img = mustParse(bytes);
    EXPECT_EQ(img.ntHeaders, b.layout().ntHeaders);
    EXPECT_EQ(img.arch, Arch::Pe32);
    EXPECT_EQ(img.imageBase, 0x10000000u);
    EXPECT_EQ(img.sections.count(), 2u);
}

TEST(LoadImage, RefusesFilesThatAreNotPe)
{
    const auto good = simplePe(false).build();
    // The mutations below write relative to this offset, so it has to match where simplePe(false)
    // puts its NT headers; otherwise they would damage other bytes than the ones they name.
    const std::uint32_t lfanew = 0x40;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> mutate;
    };
    // Each case breaks one step of the path from "MZ" through e_lfanew and the signature to the
    // magic. The offset 0xFFFFFFF0 also catches 32-bit wrapping: adding 24 to it would give 8,
    // back inside the file. A cut at lfanew + 25 leaves one of the magic's two bytes.
    const Case cases[] = {
        {"no MZ", [](Bytes& b) { b[0] = 'N'; }},
        {"ZM instead of MZ", [](Bytes& b) { std::swap(b[0], b[1]); }},
        {"e_lfanew past the end", [](Bytes& b) { put32(b, 60, 0xFFFFFFF0); }},
        {"e_lfanew at the last bytes",
         [](Bytes& b) { put32(b, 60, static_cast<std::uint32_t>(b.size() - 2)); }},
        {"signature PE\\1\\0", [&](Bytes& b) { b[lfanew + 2] = 1; }},
        {"e_lfanew at a stray PE", [](Bytes& b) { b[8] = 'P'; b[9] = 'E'; put32(b, 60, 8); }},
        {"ROM magic", [&](Bytes& b) { put16(b, lfanew + 24, 0x107); }},
        {"only MZ", [](Bytes& b) { b.resize(2); }},
        {"cut inside the signature", [&](Bytes& b) { b.resize(lfanew + 3); }},
        {"cut before the magic", [&](Bytes& b) { b.resize(lfanew + 25); }},
    };
    for (const auto& c : cases) {
        // A fresh copy for every case, so that a refusal comes from this mutation and not from an
        // earlier one.
        Bytes b = good;
        c.mutate(b);
        auto r = parseBytes(b);
        ASSERT_TRUE(std::holds_alternative<LoadError>(r)) << c.what;
        EXPECT_EQ(std::get<LoadError>(r), LoadError::NotPe) << c.what;
    }
}

TEST(LoadImage, ReadErrorsAndTheirMessages)
{
    TempDir dir;
    const std::string empty = dir.write("empty.exe", Bytes{});
#ifdef _WIN32
    const std::string fifo = "NUL"; // a device
#else
    const std::string fifo = dir.path() + "/fifo";
    // The owner may read and write the pipe, so a refusal is not down to missing permissions.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
#endif

    struct Case {
        std::string path;
        LoadError error;
    };
    const Case cases[] = {
        {dir.path() + "/missing.exe", LoadError::CannotOpen},
        {dir.path(), LoadError::CannotOpen}, // a folder
        {fifo, LoadError::CannotOpen},       // must not block waiting for a writer
        {"", LoadError::CannotOpen},
        {empty, LoadError::Empty},
    };
    for (const auto& c : cases) {
        auto r = pe::loadImage(c.path);
        ASSERT_TRUE(std::holds_alternative<LoadError>(r)) << c.path;
        EXPECT_EQ(std::get<LoadError>(r), c.error) << c.path;
    }

    const auto open = pe::loadErrorMessage(LoadError::CannotOpen);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->title, "Attention");
    EXPECT_EQ(open->text, "Can Not open file\nPossible file is occupied other program.");
    EXPECT_EQ(open->icon, MessageIcon::Warning);
    const auto notPe = pe::loadErrorMessage(LoadError::NotPe);
    ASSERT_TRUE(notPe);
    EXPECT_EQ(notPe->title, "Attention");
    EXPECT_EQ(notPe->text, "No valid PE File");
    // An empty file is an error without a message, so callers have to test the result before they
    // use it.
    EXPECT_FALSE(pe::loadErrorMessage(LoadError::Empty));
}

TEST(LoadImage, ReadsTheFileFromDiskIntoAnAlignedPrivateCopy)
{
    TempDir dir;
    const auto bytes = simplePe(true).build();
    const std::string path = dir.write("a.exe", bytes);
    auto r = pe::loadImage(path);
    ASSERT_TRUE(std::holds_alternative<pe::PeImage>(r));
    const auto& img = std::get<pe::PeImage>(r);
    EXPECT_EQ(img.path, path);
    EXPECT_EQ(img.fileSize(), bytes.size());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(img.bytes().data()) % 4096, 0u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), img.bytes().begin()));

    // Rewriting the file afterwards changes nothing we hold.
    dir.write("a.exe", Bytes(10, 0));
    EXPECT_EQ(img.fileSize(), bytes.size());
    // The file on disk now begins with a zero byte, so an 'M' here can only come from memory
    // filled at load time.
    EXPECT_EQ(img.bytes()[0], 'M');
}

TEST(LoadImage, SectionTableFollowsTheDeclaredOptionalHeaderSize)
{
    auto b = simplePe(false);
    // 224 bytes is a PE32 optional header with all 16 data directories; 32 more push the section
    // table back. A loader that assumed 224 would start reading names 32 bytes too early.
    b.sizeOfOptionalHeader(224 + 32);
    const auto bytes = b.build();
    const auto img = mustParse(bytes);
    ASSERT_EQ(img.sections.count(), 2u);
    EXPECT_EQ(img.sections[0].name(), ".text");
    EXPECT_EQ(img.sections[1].name(), ".data");
    EXPECT_EQ(b.layout().sectionTable, b.layout().ntHeaders + 24 + 224 + 32);
}

TEST(LoadImage, KeepsOnlySectionHeadersInsideTheFile)
{
    auto b = simplePe(false);
    Bytes bytes = b.build();
    // NumberOfSections, after the signature (4) and Machine (2). 65535 headers of 40 bytes would
    // need 2621400 bytes, so the count expected is how many whole headers fit between the table
    // and the end of the file, whatever those bytes hold.
    put16(bytes, b.layout().ntHeaders + 6, 0xFFFF);
    const auto img = mustParse(bytes);
    EXPECT_EQ(img.sections.count(), (bytes.size() - b.layout().sectionTable) / 40);

    // A header cut by the end of the file is left out.
    Bytes cut = simplePe(false).build();
    // One whole header and 39 of the second one's 40 bytes. The offset comes from the other
    // builder, which holds because both files are made by the same simplePe(false).
    cut.resize(b.layout().sectionTable + 40 + 39);
    EXPECT_EQ(mustParse(cut).sections.count(), 1u);
}

// A tiny file whose optional header runs past its end loads with zeros there, as the loader
// maps it into a zero-filled page.
TEST(LoadImage, HeadersCutShortReadAsZero)
{
    auto b = simplePe(false);
    Bytes bytes = b.build();
    bytes.resize(b.layout().ntHeaders + 4 + 20 + 2); // up to and including the magic
    const auto img = mustParse(bytes);
    EXPECT_EQ(img.arch, Arch::Pe32);
    EXPECT_EQ(img.imageBase, 0u);
    EXPECT_EQ(img.sizeOfHeaders(), 0u);
    // The file header still declares its sections, but their table would start past the end, so
    // none is kept.
    EXPECT_EQ(img.sections.count(), 0u);
}

// A build cut short, or whose section headers claim more raw data than the file holds, loads
// with its whole section table, and says how far the furthest end of any section's raw data
// lies past the end of the file.
TEST(LoadImage, RawDataRunningPastTheEndOfTheFile)
{
    // `past` is the furthest raw data end minus the file size, or 0 if nothing runs over. The
    // change gets the layout because the section headers lie at different offsets in PE32 and
    // PE32+.
    struct Case {
        const char* what;
        std::function<void(Bytes&, const Layout&)> change;
        std::uint64_t past;
    };
    // simplePe: the headers up to 0x200, .text's raw data at 0x200..0x600, .data's up to 0x800.
    const auto size = [](const Layout& l, std::size_t i) { return l.sectionHeaders[i] + 16; };
    const auto pointer = [](const Layout& l, std::size_t i) { return l.sectionHeaders[i] + 20; };
    // Claiming 0x1200 bytes for .data gives 0x600 + 0x1200 = 0x1800, which is 0x1000 past 0x800.
    // Moving .text to 0x700 gives 0x700 + 0x400 = 0xB00, or 0x300 past, although .data comes later
    // in the table.
    const Case cases[] = {
        {"a whole file", [](Bytes&, const Layout&) {}, 0},
        {"bytes after the last section's data", [](Bytes& b, const Layout&) { b.resize(0x900, 0xCC); },
         0},
        {"cut inside the last section", [](Bytes& b, const Layout&) { b.resize(0x800 - 0x123); },
         0x123},
        {"cut one byte short", [](Bytes& b, const Layout&) { b.resize(0x7FF); }, 1},
        {"cut inside the first section: the last section's end counts",
         [](Bytes& b, const Layout&) { b.resize(0x300); }, 0x500},
        {"the last section claims more raw data than the file holds",
         [&](Bytes& b, const Layout& l) { put32(b, size(l, 1), 0x1200); }, 0x1000},
        {"the furthest end is an earlier header's",
         [&](Bytes& b, const Layout& l) { put32(b, pointer(l, 0), 0x700); }, 0x300},
        {"a section without raw data may point anywhere",
         [&](Bytes& b, const Layout& l) {
             put32(b, size(l, 1), 0);
             put32(b, pointer(l, 1), 0xFFFFF000);
         },
         0},
        {"the largest fields add up without wrapping",
         [&](Bytes& b, const Layout& l) {
             // The sum is 0x1FFFFFFFE, which takes 33 bits; in 32-bit arithmetic it would shrink
             // to 0xFFFFFFFE.
             put32(b, size(l, 1), 0xFFFFFFFF);
             put32(b, pointer(l, 1), 0xFFFFFFFF);
         },
         0x1FFFFFFFEull - 0x800},
    };
    for (bool pe64 : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (pe64 ? " (PE32+)" : " (PE32)"));
            auto b = simplePe(pe64);
            Bytes bytes = b.build();
            // The expected distances are worked out from this size, so a change to simplePe stops
            // the test here instead of showing up as wrong distances.
            ASSERT_EQ(bytes.size(), 0x800u);
            c.change(bytes, b.layout());
            const auto img = mustParse(bytes);
            // Even the shortest cut, to 0x300, leaves the headers below 0x200 whole, so both
            // sections stay listed in every case.
            EXPECT_EQ(img.sections.count(), 2u);
            EXPECT_EQ(pe::rawDataPastEnd(img), c.past);
            // Every view is made from what the file holds (the sanitizer build sees any read
            // past its end).
            EXPECT_EQ(pe::describeFile(img).sections.size(), 2u);
        }
    }
}
