#pragma once

// Pairs of PE files for comparison tests: one code section of 3-byte filler instructions
// ("mov eax, dword ptr [ebp+08h]") with chosen patches, so that listings line up predictably.

#include <cstring>
#include <utility>
#include <vector>

#include "support/PeBuilder.h"

namespace twinscope::fixtures {

constexpr std::uint32_t kCodeRaw = 0x200;   // file offset of the code section
constexpr std::uint32_t kCodeVa = 0x1000;   // its RVA
constexpr std::uint8_t kFiller[3] = {0x8B, 0x45, 0x08};

inline Bytes fillerCode(std::size_t size)
{
    Bytes code(size);
    for (std::size_t i = 0; i < size; ++i)
        code[i] = kFiller[i % 3];
    return code;
}

// Bytes placed at a file offset inside the code section.
struct Patch {
    std::uint32_t offset;
    Bytes bytes;
};

inline Bytes codeFile(bool pe64, std::size_t codeSize, const std::vector<Patch>& patches,
                      std::uint64_t imageBase = 0)
{
    Bytes code = fillerCode(codeSize);
    for (const auto& p : patches)
        std::memcpy(code.data() + (p.offset - kCodeRaw), p.bytes.data(), p.bytes.size());
    PeBuilder b(pe64);
    if (imageBase != 0)
        b.imageBase(imageBase);
    b.addSection({.name = ".text", .data = std::move(code), .characteristics = 0x60000020});
    b.addSection({.name = ".data", .data = Bytes(0x200, 0x11), .characteristics = 0xC0000040});
    return b.build();
}

} // namespace twinscope::fixtures
