/*
 * Copies a PE section table out of the file into entries, kept in table order, so that a file
 * offset can then be matched to the index of a section. A table cut short by the end of the file
 * yields the headers that fit whole, not an error.
 */
#include "pe/SectionTable.h"

namespace twinscope::pe {

std::string SectionEntry::name() const
{
    std::string out;
    // An eight-character name has no terminating zero, so the array's length must end the loop
    // too.
    for (std::uint8_t c : rawName) {
        if (c == 0)
            break;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

SectionTable SectionTable::read(const ByteReader& file, std::uint64_t firstHeader,
                                std::uint32_t declaredCount)
{
    SectionTable table;
    // The unchecked dereferences below rely on this limit: with 40-byte headers, 100 bytes left
    // and 5 declared, count is 2. The contains test keeps the subtraction from wrapping.
    const std::uint64_t fit =
        file.contains(firstHeader, 0) ? (file.size() - firstHeader) / kSectionHeaderSize : 0;
    const std::uint64_t count = declaredCount < fit ? declaredCount : fit;
    table.entries_.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = firstHeader + i * kSectionHeaderSize;
        const auto raw = file.clipped(at, kSectionHeaderSize);
        SectionEntry e;
        for (std::size_t k = 0; k < 8; ++k)
            e.rawName[k] = raw[k];
        e.virtualSize = *file.u32(at + 8);
        e.virtualAddress = *file.u32(at + 12);
        e.sizeOfRawData = *file.u32(at + 16);
        e.pointerToRawData = *file.u32(at + 20);
        e.pointerToRelocations = *file.u32(at + 24);
        e.pointerToLinenumbers = *file.u32(at + 28);
        e.numberOfRelocations = *file.u16(at + 32);
        e.numberOfLinenumbers = *file.u16(at + 34);
        e.characteristics = *file.u32(at + 36);
        e.code = isCodeSection(e.characteristics);
        table.entries_.push_back(e);
    }
    return table;
}

// Where sections overlap in the file, the first in table order wins.
std::optional<std::size_t> SectionTable::findByOffset(FileOffset offset) const
{
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].holdsOffset(offset))
            return i;
    return std::nullopt;
}

} // namespace twinscope::pe
