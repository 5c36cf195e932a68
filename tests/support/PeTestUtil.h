#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <variant>

#include "core/pe/FileBytes.h"
#include "core/pe/PeImage.h"
#include "support/PeBuilder.h"

namespace twinscope::fixtures {

inline pe::LoadResult parseBytes(std::span<const std::uint8_t> bytes, const std::string& path = "fixture.exe")
{
    return pe::parseImage(pe::FileBytes::fromMemory(bytes), path);
}

// The image parsed from `bytes`; fails the calling test when the bytes are refused.
inline pe::PeImage mustParse(std::span<const std::uint8_t> bytes, const std::string& path = "fixture.exe")
{
    auto result = parseBytes(bytes, path);
    if (auto* image = std::get_if<pe::PeImage>(&result))
        return std::move(*image);
    ADD_FAILURE() << "fixture refused with error " << static_cast<int>(std::get<pe::LoadError>(result));
    throw std::runtime_error("fixture refused");
}

// The same, shared as a compare session holds its images.
inline std::shared_ptr<const pe::PeImage> sharedImage(std::span<const std::uint8_t> bytes,
                                                      const std::string& path = "fixture.exe")
{
    return std::make_shared<const pe::PeImage>(mustParse(bytes, path));
}

inline Bytes codeBytes(std::size_t n, std::uint8_t fill = 0x90)
{
    return Bytes(n, fill);
}

// A PE32 with code and 256 bytes of debug information, all `fill`, in ".debug_info" (its name in
// the COFF string table, as linkers store it).
inline Bytes debugInfoPe(std::uint8_t fill)
{
    PeBuilder b(false);
    b.addSection({.name = ".text", .data = codeBytes(0x40)});
    b.addSection({.name = ".debug_info", .data = Bytes(0x100, fill), .characteristics = 0x42000040});
    b.coffTable({});
    return b.build();
}

// A small PE with one code section and one data section.
inline PeBuilder simplePe(bool pe64)
{
    PeBuilder b(pe64);
    b.addSection({.name = ".text", .data = codeBytes(0x300), .characteristics = 0x60000020});
    b.addSection({.name = ".data", .data = Bytes(0x100, 0x11), .characteristics = 0xC0000040});
    return b;
}

// `sections` sections mapping the same 4 KiB of 'A's at consecutive addresses, and the import
// and export directories in those 'A's: a small file whose "backed" image is huge, so that
// only their budgets end the walks.
inline Bytes aliasedSectionsFile(std::uint32_t sections)
{
    PeBuilder b(false);
    b.sizeOfImage(0x1000 + sections * 0x1000);
    for (std::uint32_t i = 0; i < sections; ++i)
        b.addSection({.name = "alias", .data = i == 0 ? Bytes(0x1000, 0x41) : Bytes{},
                      .virtualAddress = 0x1000 + i * 0x1000, .virtualSize = 0x1000,
                      .pointerToRawData = 0x1000 + 40 * sections, .sizeOfRawData = 0x1000});
    Bytes bytes = b.build();
    bytes.resize(0x1000 + 40 * sections + 0x1000, 0x41); // the shared raw data: all 'A'
    const std::uint32_t dirs = b.layout().dataDirectories;
    put32(bytes, dirs + 8, 0x1000); // import directory in the 'A's
    put32(bytes, dirs + 0, 0x1000); // export directory too
    put32(bytes, dirs + 4, 0x28);
    return bytes;
}

} // namespace twinscope::fixtures
