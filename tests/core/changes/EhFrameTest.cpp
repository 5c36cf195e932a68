// GCC's unwind entries read from hostile bytes: each entry is found where it is sound, the walk
// never reads past the section, and a record it cannot read costs only that record.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/changes/EhFrame.h"

using namespace twinscope;
using changes::FrameEntry;

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b.push_back(std::uint8_t(v >> (8 * k)));
}

// A CIE as i686 gcc writes it: version 1, augmentation `aug`, code align 1, data align -4,
// return address column 8, then the augmentation data: the FDE encoding for "zR".
Bytes cie(const std::string& aug = "zR", std::uint8_t encoding = 0x1B)
{
    Bytes body;
    put32(body, 0); // CIE id
    body.push_back(1);
    body.insert(body.end(), aug.begin(), aug.end());
    body.push_back(0);
    body.insert(body.end(), {0x01, 0x7C, 0x08, 0x01, encoding});
    while ((body.size() + 4) % 4 != 0)
        body.push_back(0); // DW_CFA_nop
    Bytes out;
    put32(out, std::uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// An FDE at `at` (its offset in the section) for the CIE at `owner`: PC begin `begin` bytes
// from the field, PC range `range`.
Bytes fde(std::size_t at, std::size_t owner, std::int32_t begin, std::uint32_t range)
{
    Bytes out;
    put32(out, 16);                              // length: id, begin, range, augmentation length, padding
    put32(out, std::uint32_t(at + 4 - owner));   // distance back to the CIE
    put32(out, std::uint32_t(begin));
    put32(out, range);
    out.insert(out.end(), {0, 0, 0, 0});          // augmentation length 0, then nops
    return out;
}

std::vector<FrameEntry> read(const Bytes& bytes, const std::string& name = ".eh_frame")
{
    changes::SectionBytes s;
    s.name = name;
    s.rva = 0x5000;
    s.virtualSize = static_cast<std::uint32_t>(bytes.size());
    s.bytes = bytes;
    return changes::ehFrameEntries({s});
}

} // namespace

TEST(EhFrame, EntriesAreReadWhereTheyAreSound)
{
    const Bytes c = cie();
    const auto good = [&](std::size_t at, std::int32_t begin) { return fde(at, 0, begin, 0x20); };
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Bytes plain = join({c, good(c.size(), -0x1000)});
    {
        SCOPED_TRACE("a CIE and an FDE");
        const auto entries = read(plain);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].pcBeginField, 0x5000 + c.size() + 8);
        EXPECT_EQ(entries[0].pcBegin, 0x5000 + c.size() + 8 - 0x1000);
        EXPECT_EQ(entries[0].pcRange, 0x20u);
        EXPECT_EQ(entries[0].lsdaField, 0u);
        EXPECT_EQ(read(plain, ".eh_fram").size(), 1u) << "the name a linker without a string table keeps";
        EXPECT_TRUE(read(plain, ".rdata").empty());
    }
    const struct {
        const char* what;
        Bytes bytes;
        std::size_t entries;
    } cases[] = {
        {"a terminator between two objects' records",
         join({c, good(c.size(), -0x1000), Bytes(4, 0), good(c.size() + 20 + 4, -0x2000)}), 2},
        {"a length past the section's end", join({c, [&] { Bytes f = good(c.size(), -0x1000); f[0] = 0xF0; return f; }()}), 0},
        {"a 64-bit record", join({c, Bytes{0xFF, 0xFF, 0xFF, 0xFF}, good(c.size() + 4, -0x1000)}), 0},
        {"a CIE pointer that points nowhere, then a sound FDE",
         join({c, fde(c.size(), c.size() + 0x100, -0x1000, 0x20), good(c.size() + 20, -0x2000)}), 1},
        {"a CIE pointer past the section's start", join({c, [&] { Bytes f = good(c.size(), 0); f[4] = 0xFF; f[5] = 0xFF; return f; }()}), 0},
        {"an augmentation this reader does not know", join({cie("zX"), good(cie("zX").size(), -0x1000)}), 0},
        {"starts stored as absolute addresses", join({cie("zR", 0x00), good(cie("zR", 0x00).size(), -0x1000)}), 0},
        {"a LEB128 number that never ends",
         join({[&] { Bytes b = cie(); for (std::size_t k = 12; k < b.size(); ++k) b[k] = 0x80; return b; }(), good(c.size(), -0x1000)}), 0},
        {"a start before address 0", join({c, good(c.size(), -0x7FFFFFFF)}), 0},
        {"cut short inside the FDE", [&] { Bytes b = plain; b.resize(b.size() - 6); return b; }(), 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(read(k.bytes).size(), k.entries);
    }
}
