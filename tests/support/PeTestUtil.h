#pragma once

#include <gtest/gtest.h>

#include <span>
#include <variant>

#include "pe/FileBytes.h"
#include "pe/PeImage.h"
#include "support/PeBuilder.h"

namespace twinscope::fixtures {

inline pe::LoadResult parseBytes(std::span<const std::uint8_t> bytes)
{
    return pe::parseImage(pe::FileBytes::fromMemory(bytes), "fixture.exe");
}

// The image parsed from `bytes`; fails the calling test when the bytes are refused.
inline pe::PeImage mustParse(std::span<const std::uint8_t> bytes)
{
    auto result = parseBytes(bytes);
    if (auto* image = std::get_if<pe::PeImage>(&result))
        return std::move(*image);
    ADD_FAILURE() << "fixture refused with error " << static_cast<int>(std::get<pe::LoadError>(result));
    throw std::runtime_error("fixture refused");
}

inline Bytes codeBytes(std::size_t n, std::uint8_t fill = 0x90)
{
    return Bytes(n, fill);
}

// A small PE with one code section and one data section.
inline PeBuilder simplePe(bool pe64)
{
    PeBuilder b(pe64);
    b.addSection({.name = ".text", .data = codeBytes(0x300), .characteristics = 0x60000020});
    b.addSection({.name = ".data", .data = Bytes(0x100, 0x11), .characteristics = 0xC0000040});
    return b;
}

} // namespace twinscope::fixtures
