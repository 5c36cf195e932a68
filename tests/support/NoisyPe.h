#pragma once

// A PE32 file holding every kind of build noise, for the tests of the noise and of the meaning
// of file offsets.
#include <cstdint>
#include <functional>
#include <stdexcept>

#include "support/PeBuilder.h"

namespace twinscope::fixtures {

struct NoisyPe {
    static constexpr std::uint32_t kRdataRaw = 0x400, kRdataRva = 0x2000, kRdataSize = 0x1000;
    // .edata's raw data follows .rdata's, and .text's comes last: no two sections share file
    // bytes, so the noise written into .rdata is nowhere else.
    static constexpr std::uint32_t kEdataRaw = kRdataRaw + kRdataSize, kTextRaw = kEdataRaw + 0x200;
    static constexpr std::uint32_t kKey = 0x1234ABCD; // the Rich header's XOR key

    Bytes bytes;
    Layout layout;
};

// A DOS stub of 0x40 bytes of code, then a Rich header of two entries (0x80 to 0xA0).
inline Bytes stubWithRich()
{
    constexpr std::uint32_t key = NoisyPe::kKey;
    Bytes stub(0x40, 0x90);
    const std::uint32_t words[] = {0x536E6144 ^ key, key, key, key, 0x00010002 ^ key, 3 ^ key, 0x68636952, key};
    for (std::uint32_t w : words)
        for (int k = 0; k < 4; ++k)
            stub.push_back(std::uint8_t(w >> (8 * k)));
    return stub;
}

// A Rich header, exports, a resource directory, a debug directory of two entries (the second a
// CodeView "RSDS" record) and a certificate table appended after the sections. In .rdata: debug
// entries at +0 and +28, the RSDS record at +0x80, the resource root at +0x100. `patch` changes
// the bytes before they are handed out.
inline NoisyPe noisyPe(const std::function<void(Bytes&, const Layout&)>& patch = {})
{
    constexpr std::uint32_t raw = NoisyPe::kRdataRaw, rva = NoisyPe::kRdataRva;
    PeBuilder b(false);
    b.dosStub(stubWithRich());
    // The builder puts a section's raw data after the headers and the sections placed before it,
    // not after one placed by hand: .text, placed by hand past the others, leaves .rdata and then
    // .edata to follow the headers.
    b.addSection({.name = ".text", .data = Bytes(0x200, 0x90), .pointerToRawData = NoisyPe::kTextRaw});
    b.addSection({.name = ".rdata", .data = Bytes(NoisyPe::kRdataSize, 0), .characteristics = 0x40000040,
                  .virtualAddress = rva});
    b.exports({"noisy.dll", 1, {{"f", 0x1000}}});
    Bytes bytes = b.build();
    const Layout l = b.layout();
    const auto rawOf = [&bytes](std::uint32_t header) {
        return std::uint32_t(bytes[header + 20]) | std::uint32_t(bytes[header + 21]) << 8 |
               std::uint32_t(bytes[header + 22]) << 16 | std::uint32_t(bytes[header + 23]) << 24;
    };
    if (l.sectionHeaders.size() != 3 || rawOf(l.sectionHeaders[1]) != raw ||
        l.exportSectionOffset != NoisyPe::kEdataRaw || rawOf(l.sectionHeaders[2]) + 0x200 > NoisyPe::kTextRaw)
        throw std::logic_error("the noisy file's sections share raw data");
    put32(bytes, raw + 4, 0x11111111);       // entry 1: TimeDateStamp
    put32(bytes, raw + 12, 12);              // ... of type VC_FEATURE
    put32(bytes, raw + 28 + 4, 0x22222222);  // entry 2: TimeDateStamp
    put32(bytes, raw + 28 + 12, 2);          // ... CodeView
    put32(bytes, raw + 28 + 16, 0x30);       // SizeOfData
    put32(bytes, raw + 28 + 24, raw + 0x80); // PointerToRawData
    put32(bytes, raw + 0x80, 0x53445352);    // "RSDS"
    put32(bytes, raw + 0x104, 0x33333333);   // resource root TimeDateStamp
    put32(bytes, l.dataDirectories + 6 * 8, rva);
    put32(bytes, l.dataDirectories + 6 * 8 + 4, 56);
    put32(bytes, l.dataDirectories + 2 * 8, rva + 0x100);
    put32(bytes, l.dataDirectories + 2 * 8 + 4, 0x10);
    const auto certificate = static_cast<std::uint32_t>(bytes.size());
    bytes.resize(bytes.size() + 0x20, 0xCE);
    put32(bytes, l.dataDirectories + 4 * 8, certificate);
    put32(bytes, l.dataDirectories + 4 * 8 + 4, 0x20);
    if (patch)
        patch(bytes, l);
    return {bytes, l};
}

} // namespace twinscope::fixtures
