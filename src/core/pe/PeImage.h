#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/pe/ByteReader.h"
#include "core/pe/FileBytes.h"
#include "core/pe/SectionTable.h"
#include "core/pe/Symbols.h"
#include "core/pe/Types.h"
#include "core/pe/UserMessage.h"

namespace twinscope::pe {

// Bytes kept from the file header on: the 20-byte file header and the optional header up to
// and including the fifteenth data directory.
constexpr std::size_t kHeaderCopySizePe32 = 236;
constexpr std::size_t kHeaderCopySizePe32Plus = 252;

constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;

// Offsets inside the header copy (file header at 0).
namespace hdr {
constexpr std::size_t NumberOfSections = 2;
constexpr std::size_t PointerToSymbolTable = 8;
constexpr std::size_t NumberOfSymbols = 12;
constexpr std::size_t SizeOfOptionalHeader = 16;
constexpr std::size_t Magic = 20;
constexpr std::size_t SizeOfCode = 24;
constexpr std::size_t AddressOfEntryPoint = 36;
constexpr std::size_t BaseOfCode = 40;
constexpr std::size_t BaseOfData = 44; // PE32 only
constexpr std::size_t ImageBasePe32 = 48;
constexpr std::size_t ImageBasePe32Plus = 44;
constexpr std::size_t SectionAlignment = 52;
constexpr std::size_t SizeOfImage = 76;
constexpr std::size_t SizeOfHeaders = 80;
// First data directory (export RVA); each directory is 8 bytes (RVA, size).
constexpr std::size_t DataDirectoriesPe32 = 116;
constexpr std::size_t DataDirectoriesPe32Plus = 132;
} // namespace hdr

// One validated PE file: its bytes, its header model and its section table.
struct PeImage {
    std::shared_ptr<const FileBytes> file;
    std::string path;
    Arch arch = Arch::Pe32;
    std::uint64_t ntHeaders = 0; // file offset of "PE\0\0" (e_lfanew)
    // Header bytes from the file header on; bytes past the end of a tiny file read as zero,
    // as in the loader's zero-filled header page.
    std::array<std::uint8_t, kHeaderCopySizePe32Plus> headerCopy{};
    std::uint32_t addressOfEntryPoint = 0;
    std::uint64_t imageBase = 0;
    std::uint32_t sizeOfCode = 0;
    std::uint32_t baseOfCode = 0;
    SectionTable sections;
    // Its names (exports, COFF symbols, a program database), read when first asked for.
    std::shared_ptr<const Symbols> symbols;

    // The whole file, every byte read: for small files and tests. Code that may meet a big
    // file reads through reader(), file->view() or file->stream().
    std::span<const std::uint8_t> bytes() const { return file->bytes(); }
    std::uint64_t fileSize() const { return file->size(); }
    ByteReader reader() const { return ByteReader(*file); }

    std::uint64_t fileHeader() const { return ntHeaders + 4; }
    std::size_t headerCopySize() const
    {
        return arch == Arch::Pe32 ? kHeaderCopySizePe32 : kHeaderCopySizePe32Plus;
    }
    std::uint32_t copyU32(std::size_t at) const;
    std::uint16_t copyU16(std::size_t at) const;

    std::uint16_t numberOfSections() const { return copyU16(hdr::NumberOfSections); }
    std::uint16_t sizeOfOptionalHeader() const { return copyU16(hdr::SizeOfOptionalHeader); }
    std::uint32_t baseOfData() const { return arch == Arch::Pe32 ? copyU32(hdr::BaseOfData) : 0; }
    std::uint32_t sizeOfImage() const { return copyU32(hdr::SizeOfImage); }
    std::uint32_t sectionAlignment() const { return copyU32(hdr::SectionAlignment); }
    std::uint32_t sizeOfHeaders() const { return copyU32(hdr::SizeOfHeaders); }
    // RVA and size of data directory `index` (0 = export, 1 = import, ...; 0..14).
    std::uint32_t directoryRva(unsigned index) const;
    std::uint32_t directorySize(unsigned index) const;
};

enum class LoadError {
    CannotOpen, // the file could not be opened or read
    Empty,      // nothing to map: no message, the slot simply stays empty
    NotPe,      // refused: not a PE file this program can show
};

using LoadResult = std::variant<PeImage, LoadError>;

// Validates the bytes and builds the header model. The NT headers are found through e_lfanew,
// which must point inside the file at "PE\0\0"; the optional header magic must be PE32 or PE32+.
LoadResult parseImage(std::shared_ptr<const FileBytes> file, std::string path = {});

// Reads the file at `path` and parses it, and looks for its names: the COFF symbol table and
// the program database its CodeView record names, where one is found that matches.
LoadResult loadImage(const std::string& path);

// How many bytes the sections' raw data runs past the end of the file: how far the furthest
// PointerToRawData + SizeOfRawData of any section lies beyond the file's size, 0 when all of
// it lies within the file. A section without raw data counts for nothing, wherever it points.
// Such a file (a build cut short in copying) still loads; every read stops at its end.
std::uint64_t rawDataPastEnd(const PeImage& image);

// The message the user sees for a failed load, if any.
std::optional<UserMessage> loadErrorMessage(LoadError error);

inline constexpr const char* kNotPeText = "No valid PE File";
inline constexpr const char* kCannotOpenText =
    "Can Not open file\nPossible file is occupied other program.";

} // namespace twinscope::pe
