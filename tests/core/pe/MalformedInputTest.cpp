// Hostile and broken files: each is refused, or listed as far as it is sound, quickly and
// with memory bounded by its size.
#include <gtest/gtest.h>

#include <functional>

#include "core/pe/AddressTranslation.h"
#include "core/pe/FileReport.h"
#include "core/pe/PeLimits.h"
#include "core/pe/VirtualImage.h"
#include "support/PeTestUtil.h"

using namespace twinscope;
using namespace twinscope::fixtures;

namespace {

// Adds imports and exports to simplePe's file. The import listing then has 5 rows, one for each
// DLL and one for each function, and the export listing has 2; the checks below count on these
// numbers. The kernel32 function without a name is imported by ordinal 0x22.
PeBuilder richPe(bool pe64)
{
    auto b = simplePe(pe64);
    b.imports({{"kernel32.dll", {{"ExitProcess", 1}, {"", 0, 0x22}}}, {"user32.dll", {{"MessageBoxA", 2}}}});
    b.exports({"rich.dll", 1, {{"One", 0x1000}, {"Two", 0x1004}}});
    return b;
}

// Everything the views produce, which must not crash or read out of bounds.
pe::FileReport describeBytes(const Bytes& bytes)
{
    const auto img = mustParse(bytes);
    // Samples an offset every 0x80 bytes, so that headers and section data both go through the
    // translation; the result is dropped, since what matters is that the calls return.
    for (std::uint64_t off = 0; off < bytes.size(); off += 0x80)
        (void)pe::displayAddress(img, pe::offsetToRva(img, pe::FileOffset{off}));
    return pe::describeFile(img);
}

} // namespace

TEST(Malformed, TruncatedAtEachHeader)
{
    for (bool pe64 : {false, true}) {
        auto b = richPe(pe64);
        const Bytes good = b.build();
        const Layout& l = b.layout();
        // The cuts fall inside the structures and at their edges: ntHeaders + 24 is just before
        // the 2-byte magic and + 26 just after it. The import section starts with 20-byte
        // descriptors, so + 8 cuts the first and + 60 comes after three, the two DLLs' and the
        // terminator.
        const std::size_t cuts[] = {1, 2, 60, 61, 64, l.ntHeaders + 2, l.ntHeaders + 4,
                                    l.ntHeaders + 24, l.ntHeaders + 26, l.ntHeaders + 100,
                                    l.sectionTable, l.sectionTable + 20, l.sectionTable + 40,
                                    l.sectionTable + 100, l.sizeOfHeaders, l.importSectionOffset + 8,
                                    l.importSectionOffset + 60, good.size() - 1};
        for (std::size_t cut : cuts) {
            Bytes bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
            auto r = parseBytes(bytes);
            const bool shouldLoad = cut >= l.ntHeaders + 26; // signature and magic present
            ASSERT_EQ(std::holds_alternative<pe::PeImage>(r), shouldLoad) << cut;
            if (!shouldLoad)
                continue;
            const auto report = describeBytes(bytes);
            // The number of fields does not fall with the cut, as those past the end are still
            // listed. PE32 has one more, BaseOfData.
            EXPECT_EQ(report.headerFields.size(), pe64 ? 103u : 104u) << cut;
            EXPECT_LE(report.sections.size(), 4u);
        }
    }
}

TEST(Malformed, ListedAsFarAsSound)
{
    struct Case {
        const char* what;
        std::function<void(Bytes&, const Layout&)> mutate;
        std::function<void(const pe::FileReport&)> check;
    };
    // The import directory is the second 8-byte entry, hence dataDirectories + 8. SizeOfImage is
    // at offset 56 of the optional header in PE32 and PE32+ alike, so one set of cases fits both.
    const Case cases[] = {
        {"section raw data far past the end",
         [](Bytes& b, const Layout& l) {
             put32(b, l.sectionHeaders[0] + 16, 0xFFFFFFFF);
             put32(b, l.sectionHeaders[0] + 20, 0xFFFFF000);
         },
         [](const pe::FileReport& r) {
             // The pointer is shown as declared, not clamped to the file, and the imports are all
             // still listed.
             EXPECT_EQ(r.sections[0].pointerToRawData, "FFFFF000");
             EXPECT_EQ(r.imports.rows.size(), 5u);
         }},
        {"import directory outside the image",
         [](Bytes& b, const Layout& l) { put32(b, l.dataDirectories + 8, 0xFFFFFF00); },
         [](const pe::FileReport& r) { EXPECT_TRUE(r.imports.rows.empty()); }},
        {"DLL name and thunk array outside the image",
         [](Bytes& b, const Layout& l) {
             // Offsets 12 and 16 of an import descriptor are Name and FirstThunk. The DLL keeps a
             // row with an empty name, and the walk goes on to the second descriptor.
             put32(b, l.importSectionOffset + 12, 0x7FFFFFF0);
             put32(b, l.importSectionOffset + 16, 0x7FFFFFF0);
         },
         [](const pe::FileReport& r) {
             ASSERT_GE(r.imports.rows.size(), 1u);
             EXPECT_EQ(r.imports.rows[0].name, "");
             EXPECT_EQ(r.imports.rows[1].name, "USER32.DLL"); // no functions, next DLL
         }},
        {"export tables outside the image",
         [](Bytes& b, const Layout& l) {
             // Offsets 28 and 32 are AddressOfFunctions and AddressOfNames.
             put32(b, l.exportDirectoryOffset + 28, 0xFFFFFFF0);
             put32(b, l.exportDirectoryOffset + 32, 0xFFFFFFF0);
         },
         [](const pe::FileReport& r) { EXPECT_TRUE(r.exports.rows.empty()); }},
        {"NumberOfNames in the millions",
         [](Bytes& b, const Layout& l) { put32(b, l.exportDirectoryOffset + 24, 5000000); },
         [](const pe::FileReport& r) {
             // Name pointers take 4 bytes each, so five million would need 20 MB, while 0x200
             // bytes hold at most 128. The two real names come first and stay intact.
             ASSERT_GE(r.exports.rows.size(), 2u);
             EXPECT_EQ(r.exports.rows[0].name, "One");
             EXPECT_EQ(r.exports.rows[1].name, "Two");
             EXPECT_LE(r.exports.rows.size(), 0x200u / 4); // ends with the section's data
         }},
        {"SizeOfImage of 2 GB",
         [](Bytes& b, const Layout& l) { put32(b, l.optionalHeader + 56, 0x80000000); },
         [](const pe::FileReport& r) {
             EXPECT_EQ(r.imports.rows.size(), 5u);
             EXPECT_EQ(r.exports.rows.size(), 2u);
         }},
        {"SizeOfImage of 0",
         [](Bytes& b, const Layout& l) { put32(b, l.optionalHeader + 56, 0); },
         [](const pe::FileReport& r) {
             // A zero size leaves no address inside the image, so neither directory is reached
             // although its data is in the file.
             EXPECT_TRUE(r.imports.rows.empty());
             EXPECT_TRUE(r.exports.rows.empty());
         }},
        {"NumberOfSections of 65535",
         [](Bytes& b, const Layout& l) { put16(b, l.ntHeaders + 6, 0xFFFF); },
         [](const pe::FileReport& r) { EXPECT_GT(r.sections.size(), 4u); }},
    };
    for (bool pe64 : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (pe64 ? " (PE32+)" : " (PE32)"));
            auto b = richPe(pe64);
            Bytes bytes = b.build();
            c.mutate(bytes, b.layout());
            c.check(describeBytes(bytes));
        }
    }
}

// The last thunk array has no zero entry: the walk ends where the file's bytes end.
TEST(Malformed, ThunkArrayWithoutTerminator)
{
    for (bool pe64 : {false, true}) {
        auto b = simplePe(pe64);
        b.imports({{"a.dll", {{"F1", 0}}}, {"b.dll", {{"G1", 0}, {"G2", 0}, {"", 0, 9}}}});
        b.unterminatedLastThunkArray();
        const Bytes bytes = b.build();
        const auto listing = pe::listImports(mustParse(bytes));
        // Two DLL rows and four function rows: a.dll, F1, b.dll, G1, G2 and ordinal 9, which puts
        // G2 at index 4.
        ASSERT_EQ(listing.rows.size(), 6u) << pe64;
        EXPECT_EQ(listing.rows[4].name, "G2");
        // Running out of file data counts as a normal end of the listing, unlike a stop at the
        // budget.
        EXPECT_FALSE(listing.truncated);
    }
}

// Thousands of sections mapping the same file bytes at consecutive addresses make a huge
// "backed" image out of a small file; the walks stop at their budget instead of running on.
TEST(Malformed, AliasedSectionsCannotMultiplyTheWalks)
{
    constexpr std::uint32_t kSections = 3000;
    const Bytes bytes = aliasedSectionsFile(kSections);
    const auto img = mustParse(bytes);
    ASSERT_EQ(img.sections.count(), kSections);

    const auto imports = pe::listImports(img);
    EXPECT_TRUE(imports.truncated);
    EXPECT_LE(imports.rows.size(), pe::importEntryBudget(bytes.size()));

    const auto exports = pe::listExports(img);
    // Name bytes are summed apart from the rows, since a few rows with long names can hold a lot
    // of text.
    std::uint64_t nameBytes = 0;
    for (const auto& row : exports.rows)
        nameBytes += row.name.size();
    EXPECT_LE(nameBytes, pe::exportNameBytesBudget(bytes.size()));
    EXPECT_LE(exports.rows.size(), pe::exportEntryBudget(bytes.size()));
}

// Every export name points at the same long run without a zero byte: names are not cut one
// by one, but together they stay within a bound tied to the file's size.
TEST(Malformed, SharedLongExportNamesStayBounded)
{
    PeBuilder b(false);
    b.addSection({.name = ".rdata", .data = Bytes(0x10000, 'A'), .characteristics = 0x40000040});
    std::vector<ExportFunction> fns;
    for (int i = 0; i < 4000; ++i)
        fns.push_back({"f" + std::to_string(i), 0x1000});
    b.exports({"x.dll", 1, fns});
    Bytes bytes = b.build();
    const Layout& l = b.layout();
    // The name pointers follow the 40-byte export directory and 4000 function addresses of 4
    // bytes, so they start 16040 bytes in. The patch relies on the builder writing the tables in
    // that order.
    const std::uint32_t names = l.exportDirectoryOffset + 40 + 4 * 4000;
    for (int i = 0; i < 4000; ++i)
        put32(bytes, names + 4 * i, 0x1000); // the 'A' section
    // Without a bound, 4000 names of at least 0x10000 bytes each would take over 262 million
    // bytes.
    const auto listing = pe::listExports(mustParse(bytes));
    EXPECT_TRUE(listing.truncated);
    ASSERT_FALSE(listing.rows.empty());
    EXPECT_GE(listing.rows[0].name.size(), 0x10000u); // a long name is kept whole
    std::uint64_t total = 0;
    for (const auto& row : listing.rows)
        total += row.name.size();
    EXPECT_LE(total, pe::exportNameBytesBudget(bytes.size()));
}
