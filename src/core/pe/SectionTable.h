#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/pe/ByteReader.h"
#include "core/pe/Types.h"

namespace twinscope::pe {

constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint32_t kCoffSymbolSize = 18;
constexpr std::size_t kMaxLongSectionName = 256;

// One section header exactly as stored, plus the derived code flag.
struct SectionEntry {
    std::array<std::uint8_t, 8> rawName{};
    std::uint32_t virtualSize = 0;
    std::uint32_t virtualAddress = 0;
    std::uint32_t sizeOfRawData = 0;
    std::uint32_t pointerToRawData = 0;
    std::uint32_t pointerToRelocations = 0;
    std::uint32_t pointerToLinenumbers = 0;
    std::uint16_t numberOfRelocations = 0;
    std::uint16_t numberOfLinenumbers = 0;
    std::uint32_t characteristics = 0;
    bool code = false;
    // A name longer than 8 bytes, which the linker put in the COFF string table and stored
    // here as "/N" (N its decimal offset in that table): ".debug_info" for "/4". Empty when the
    // stored name is the name.
    std::string longName;

    // The section's name: the long name where the string table holds one, else the stored one.
    std::string name() const { return longName.empty() ? storedName() : longName; }
    // The name field as stored: up to its first zero byte, at most 8 bytes, raw (Latin-1).
    std::string storedName() const;
    // Whether the section's raw data holds the file offset.
    bool holdsOffset(FileOffset offset) const
    {
        return offset.value >= pointerToRawData && offset.value - pointerToRawData < sizeOfRawData;
    }
};

// Executable code is execute+read, optionally write, and nothing more in the top byte:
// execute-only, not-paged or discardable sections are shown as data first.
constexpr bool isCodeSection(std::uint32_t characteristics)
{
    const std::uint32_t top = characteristics & 0xFF000000u;
    return top == 0x60000000u || top == 0xE0000000u;
}

class SectionTable {
  public:
    SectionTable() = default;

    // Reads up to `declaredCount` headers starting at `firstHeader`, keeping every header that
    // lies wholly inside the file and stopping at the first that does not.
    static SectionTable read(const ByteReader& file, std::uint64_t firstHeader,
                             std::uint32_t declaredCount);

    std::size_t count() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::span<const SectionEntry> entries() const { return entries_; }

    // Gives each section stored as "/N" the name at offset N of the COFF string table, which
    // follows the symbol table the file header points at. Names that do not resolve (no table,
    // an offset outside it, no digits) keep the stored name; a name stops at its zero byte,
    // the table's end, the file's end or kMaxLongSectionName bytes.
    void resolveLongNames(const ByteReader& file, std::uint32_t pointerToSymbolTable,
                          std::uint32_t numberOfSymbols);
    const SectionEntry& operator[](std::size_t index) const { return entries_[index]; }

    // Index of the first section in table order whose raw data holds the offset. A section
    // with no raw data never holds one.
    std::optional<std::size_t> findByOffset(FileOffset offset) const;

  private:
    // The file cut at every section's raw start and end: each piece runs from its `begin` to
    // the next piece's, and names the first section in table order that holds it (or none).
    // Built once, so that a lookup is a binary search even over 65,535 overlapping sections.
    struct OffsetPiece {
        std::uint64_t begin;
        std::uint32_t section;
    };
    static constexpr std::uint32_t kNoSection = 0xFFFFFFFF;
    void buildOffsetIndex();

    std::vector<SectionEntry> entries_;
    std::vector<OffsetPiece> offsetIndex_;
};

} // namespace twinscope::pe
