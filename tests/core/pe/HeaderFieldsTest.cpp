/*
 * Checks how the headers of a PE image are turned into a flat list of named rows: how many there
 * are, which ones show at first, and what offset, byte dump and value they carry. The tests build
 * a small image with simplePe, patch or cut its bytes where the case needs it, and pass it through
 * mustParse to headerFieldRows. Rows are then looked up by name, and the expected offsets are
 * worked out from the NT headers position that the builder's layout reports.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/pe/HeaderFields.h"
#include "core/pe/TreeRows.h"
#include "support/PeTestUtil.h"

using namespace twinscope;
using namespace twinscope::fixtures;

namespace {

// The pointer refers into the caller's vector, so it is valid only while that vector lives
// unchanged. When several rows share a name, as e_res does, the first one is returned; a missing
// name gives null.
const pe::HeaderFieldRow* find(const std::vector<pe::HeaderFieldRow>& rows, const std::string& name)
{
    auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.name == name; });
    return it == rows.end() ? nullptr : &*it;
}

std::vector<std::string> shownNames(const std::vector<pe::HeaderFieldRow>& rows)
{
    // shownRows returns one flag per row in the same order, so one index serves both lists.
    const auto shown = pe::shownRows(rows);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (shown[i])
            names.push_back(rows[i].name);
    return names;
}

} // namespace

TEST(HeaderFields, RowCountsAndWhatShowsAfterAFill)
{
    const auto rows32 = pe::headerFieldRows(mustParse(simplePe(false).build()));
    const auto rows64 = pe::headerFieldRows(mustParse(simplePe(true).build()));
    // PE32+ has no BaseOfData field, which accounts for the one row fewer here and in the shown
    // counts below.
    EXPECT_EQ(rows32.size(), 104u);
    EXPECT_EQ(rows64.size(), 103u);

    const auto shown32 = shownNames(rows32);
    const auto shown64 = shownNames(rows64);
    // The 43 are DOS Header, Nt Header, File Header with 8 rows, Optional Header with 30, and Data
    // Directories. The fields under the collapsed DOS Header and Data Directories groups make up
    // the other 61.
    EXPECT_EQ(shown32.size(), 43u);
    EXPECT_EQ(shown64.size(), 42u);
    // DOS Header (collapsed), Nt Header, File Header and its 8 fields, Optional Header ...
    EXPECT_EQ(shown32[0], "DOS Header");
    EXPECT_EQ(shown32[1], "Nt Header");
    EXPECT_EQ(shown32[2], "File Header");
    EXPECT_EQ(shown32[3], "Signature");
    EXPECT_EQ(shown32[11], "Optional Header");
    EXPECT_EQ(shown32[12], "Magic");
    EXPECT_EQ(shown32.back(), "Data Directories");
    EXPECT_EQ(std::count(shown64.begin(), shown64.end(), "BaseOfData"), 0);

    const pe::HeaderFieldRow* dos = &rows32[0];
    EXPECT_TRUE(dos->group);
    EXPECT_FALSE(dos->expanded);
    EXPECT_EQ(dos->level, 0);
    EXPECT_EQ(find(rows32, "Data Directories")->level, 2);
    EXPECT_EQ(find(rows32, "ExportRVA")->level, 3);
    EXPECT_EQ(find(rows32, "e_lfanew")->level, 1);
    EXPECT_EQ(find(rows32, "Machine")->level, 2);
}

TEST(HeaderFields, FieldTexts)
{
    auto b = simplePe(false);
    Bytes bytes = b.build();
    put16(bytes, 12, 0xFFF0); // e_maxalloc
    // Four different words, so that a row reading its neighbour's slot would be noticed.
    for (int i = 0; i < 4; ++i)
        put16(bytes, 28 + 2 * i, static_cast<std::uint16_t>(0x1111 * (i + 1))); // e_res
    const auto rows = pe::headerFieldRows(mustParse(bytes));
    const std::uint32_t nt = b.layout().ntHeaders;
    auto hex8 = [](std::uint32_t v) {
        char buf[9];
        std::snprintf(buf, sizeof buf, "%08X", v);
        return std::string(buf);
    };

    struct Want {
        // The offset is the field's place in the file, the dump its bytes in file order, and the
        // data the little-endian value. For e_maxalloc the bytes F0 FF give the dump F0FF and the
        // data FFF0.
        const char* name;
        std::string offset, dump, data;
    };
    // The optional header starts at nt + 24 and the PE32 data directories 96 bytes into it, at nt
    // + 120. An entry is an RVA and a size of 4 bytes each, so the size of directory 14 is value
    // 29, at nt + 120 + 116.
    const Want wants[] = {
        {"e_magic", "00000000", "4D5A", "5A4D"},
        {"e_maxalloc", "0000000C", "F0FF", "FFF0"},
        {"e_lfanew", "0000003C", "40000000", "00000040"},
        {"Signature", hex8(nt), "50450000", "00004550"},
        {"Machine", hex8(nt + 4), "4C01", "014C"},
        {"Magic", hex8(nt + 24), "0B01", "010B"},
        {"MajorLinkerVersion", hex8(nt + 26), "0E", "0E"},
        {"ImageBase", hex8(nt + 52), "00004000", "00400000"},
        {"Major OS Version", hex8(nt + 64), "0600", "0006"},
        {"NumberOfRvaAndSizes", hex8(nt + 116), "10000000", "00000010"},
        {"ExportRVA", hex8(nt + 120), "00000000", "00000000"},
        {".NET MetaDataSize", hex8(nt + 120 + 29 * 4), "00000000", "00000000"},
    };
    for (const auto& w : wants) {
        const auto* r = find(rows, w.name);
        // Ends the test on a missing name, before the pointer is used below.
        ASSERT_NE(r, nullptr) << w.name;
        EXPECT_EQ(r->offset, w.offset) << w.name;
        EXPECT_EQ(r->dump, w.dump) << w.name;
        EXPECT_EQ(r->data, w.data) << w.name;
    }

    // The four e_res rows each show their own word.
    std::vector<std::string> res;
    // A lookup by name would give only the first e_res row, so all rows are walked.
    for (const auto& r : rows)
        if (r.name == "e_res")
            res.push_back(r.data);
    EXPECT_EQ(res, (std::vector<std::string>{"1111", "2222", "3333", "4444"}));

    // Names that are shown exactly so.
    for (const char* name : {"ResourseRVA", "ResourseSize", "TSL RVA", "TSL Size",
                             "Minor OS Version", "ImportAddressTableSize"})
        EXPECT_NE(find(rows, name), nullptr) << name;
}

TEST(HeaderFields, Pe32PlusLayout)
{
    auto b = simplePe(true);
    // A base above 4 GB shows that all eight bytes are read: 00 00 00 40 01 00 00 00 in the file
    // is 0000000140000000.
    b.imageBase(0x0000000140000000ull);
    const auto rows = pe::headerFieldRows(mustParse(b.build()));
    const std::uint32_t nt = b.layout().ntHeaders;
    const auto* base = find(rows, "ImageBase");
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->dump, "0000004001000000");
    EXPECT_EQ(base->data, "0000000140000000");
    EXPECT_EQ(find(rows, "BaseOfData"), nullptr);
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", nt + 96);
    EXPECT_EQ(find(rows, "SizeOfStackReserve")->offset, buf);
    EXPECT_EQ(find(rows, "SizeOfStackReserve")->data.size(), 16u);
    std::snprintf(buf, sizeof buf, "%08X", nt + 104);
    EXPECT_EQ(find(rows, "SizeOfStackCommit")->offset, buf);
    // This is 16 bytes further than in PE32, because the four stack and heap sizes grow by 4 bytes
    // each. The wider ImageBase shifts nothing after it, since it takes over the 4 bytes of
    // BaseOfData.
    std::snprintf(buf, sizeof buf, "%08X", nt + 136);
    EXPECT_EQ(find(rows, "ExportRVA")->offset, buf);
}

// Rows never read past the end of the file: a field the end cuts shows the bytes that exist
// and no value; the listing keeps its shape.
TEST(HeaderFields, FileEndingInsideTheHeaders)
{
    auto b = simplePe(false);
    Bytes bytes = b.build();
    const std::uint32_t nt = b.layout().ntHeaders;
    // The magic at nt + 24 stays whole, so the layout can still be told and the full 104 rows are
    // expected.
    bytes.resize(nt + 30); // ends two bytes into SizeOfCode (at nt + 28)
    const auto rows = pe::headerFieldRows(mustParse(bytes));
    EXPECT_EQ(rows.size(), 104u);
    const auto* code = find(rows, "SizeOfCode");
    // Two bytes of the field are left, which makes four hex digits.
    EXPECT_EQ(code->dump.size(), 4u);
    EXPECT_EQ(code->data, "");
    const auto* dirs = find(rows, "ExportRVA");
    EXPECT_EQ(dirs->dump, "");
    EXPECT_EQ(dirs->data, "");
    // The offset follows from the layout alone, so it is shown even for a field wholly past the
    // end.
    EXPECT_FALSE(dirs->offset.empty());
}
