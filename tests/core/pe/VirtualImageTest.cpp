#include <gtest/gtest.h>

#include "core/pe/VirtualImage.h"
#include "support/PeTestUtil.h"

using namespace twinscope;
using namespace twinscope::fixtures;

namespace {

std::vector<int> bytesAt(const pe::VirtualImage& vi, std::uint64_t rva, std::size_t n, std::size_t* backed = nullptr)
{
    std::vector<std::uint8_t> buf(n);
    const std::size_t b = vi.read(rva, buf);
    if (backed)
        *backed = b;
    return {buf.begin(), buf.end()};
}

} // namespace

// The loader's layout: headers at 0, sections at their addresses with later ones on top,
// zeros in between, nothing at or past SizeOfImage, raw data clipped to the file.
TEST(VirtualImage, ResolvesRvasAsTheLoaderLaysThemOut)
{
    PeBuilder b(false);
    b.sizeOfHeaders(0x200).sizeOfImage(0x5000);
    b.addSection({.name = "a", .data = Bytes(0x200, 0xA1), .virtualAddress = 0x1000,
                  .pointerToRawData = 0x200, .sizeOfRawData = 0x200});
    // Overlaps the second half of "a" in memory; being later, it wins there.
    b.addSection({.name = "b", .data = Bytes(0x200, 0xB2), .virtualAddress = 0x1100,
                  .pointerToRawData = 0x400, .sizeOfRawData = 0x200});
    // Raw data claimed past the end of the file: only what the file holds is mapped.
    b.addSection({.name = "c", .data = Bytes(0x100, 0xC3), .virtualAddress = 0x4F00,
                  .pointerToRawData = 0x600, .sizeOfRawData = 0x10000});
    Bytes bytes = b.build();
    bytes.resize(0x680);
    const auto img = mustParse(bytes);
    const pe::VirtualImage vi(img);

    std::size_t backed = 0;
    EXPECT_EQ(bytesAt(vi, 0, 2, &backed), (std::vector<int>{'M', 'Z'}));
    EXPECT_EQ(backed, 2u);
    EXPECT_EQ(bytesAt(vi, 0x10FF, 2), (std::vector<int>{0xA1, 0xB2}));
    EXPECT_EQ(bytesAt(vi, 0x12FF, 2, &backed), (std::vector<int>{0xB2, 0}));
    EXPECT_EQ(backed, 1u); // zero fill after "b"
    EXPECT_EQ(bytesAt(vi, 0x200, 4, &backed), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(backed, 0u); // past SizeOfHeaders, before any section
    EXPECT_EQ(bytesAt(vi, 0x4F7F, 2, &backed), (std::vector<int>{0xC3, 0}));
    EXPECT_EQ(backed, 1u); // the file ends at 0x680
    EXPECT_FALSE(vi.le(0x5000, 4)); // outside the image
    EXPECT_FALSE(vi.le(0xFFFFFFFFFFFFFFFEull, 4));
}

TEST(VirtualImage, StringsEndAtZeroAtTheLimitOrWhereBackingEnds)
{
    PeBuilder b(false);
    Bytes data(0x200, 'x');
    const char hello[] = "hello";
    std::copy(hello, hello + 6, data.begin() + 0x10);
    b.addSection({.name = "s", .data = data, .virtualAddress = 0x1000,
                  .pointerToRawData = 0x200, .sizeOfRawData = 0x200});
    const pe::VirtualImage vi(mustParse(b.build()));
    EXPECT_EQ(vi.string(0x1010, 260), "hello");
    EXPECT_EQ(vi.string(0x1012, 2), "ll");
    EXPECT_EQ(vi.string(0x1100, 1000), std::string(0x100, 'x')); // no zero: ends with the data
    EXPECT_EQ(vi.string(0x9000, 10), "");
}

// A few hundred bytes that declare a 2 GB image cost a handful of pieces, not 2 GB.
TEST(VirtualImage, HugeDeclaredImageCostsNothing)
{
    auto b = simplePe(false);
    b.sizeOfImage(0x80000000);
    const auto img = mustParse(b.build());
    const pe::VirtualImage vi(img);
    EXPECT_EQ(vi.sizeOfImage(), 0x80000000u);
    EXPECT_LE(vi.pieceCount(), 3u);
    EXPECT_FALSE(vi.le(0x7FFFFFF0, 4));
}

// A later section whose raw data lies past the end of the file covers nothing: what the
// loader's copy of an earlier section (or of the headers) put there stays visible, as a copy
// clipped to the file's bytes would leave it.
TEST(VirtualImage, SectionWithRawDataPastTheEndCoversNothing)
{
    PeBuilder b(false);
    b.sizeOfHeaders(0x200).sizeOfImage(0x3000);
    b.addSection({.name = "a", .data = Bytes(0x200, 0xAA), .virtualAddress = 0x1000,
                  .pointerToRawData = 0x200, .sizeOfRawData = 0x200});
    b.addSection({.name = "b", .data = {}, .virtualAddress = 0x1000,
                  .pointerToRawData = 0x100000, .sizeOfRawData = 0x200});
    const pe::VirtualImage vi(mustParse(b.build()));
    EXPECT_EQ(vi.le(0x1000, 1), 0xAAu);
}
