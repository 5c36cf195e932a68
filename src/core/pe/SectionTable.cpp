#include "core/pe/SectionTable.h"

#include <algorithm>
#include <iterator>
#include <queue>

namespace twinscope::pe {

std::string SectionEntry::storedName() const
{
    std::string out;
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
    // The subtraction is unsigned, so it runs only when contains() accepts the start. The division
    // drops a header cut short by the end of the file: 100 bytes left give 100 / 40 = 2 headers.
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
        // The count above keeps all 40 bytes of this header inside the file, which is why these
        // reads are dereferenced without a check.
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
    table.buildOffsetIndex();
    return table;
}

void SectionTable::resolveLongNames(const ByteReader& file, std::uint32_t pointerToSymbolTable,
                                    std::uint32_t numberOfSymbols)
{
    // The string table lies at the end of the file, far from everything else a load reads:
    // it is read only where a section's name is in it.
    if (pointerToSymbolTable == 0 ||
        std::none_of(entries_.begin(), entries_.end(), [](const SectionEntry& e) { return e.rawName[0] == '/'; }))
        return;
    const std::uint64_t table = std::uint64_t{pointerToSymbolTable} + std::uint64_t{numberOfSymbols} * kCoffSymbolSize;
    const auto size = file.u32(table); // the table's size counts these four bytes
    if (!size || *size <= 4)
        return;
    for (SectionEntry& e : entries_) {
        if (e.rawName[0] != '/')
            continue;
        // "/" and up to seven decimal digits, then zero bytes.
        std::uint64_t offset = 0;
        std::size_t digits = 0;
        bool valid = true;
        for (std::size_t k = 1; k < e.rawName.size() && e.rawName[k] != 0; ++k) {
            const std::uint8_t c = e.rawName[k];
            if (c < '0' || c > '9') {
                valid = false;
                break;
            }
            offset = offset * 10 + (c - '0');
            ++digits;
        }
        if (!valid || digits == 0 || offset < 4 || offset >= *size)
            continue;
        const std::uint64_t length = std::min<std::uint64_t>(*size - offset, kMaxLongSectionName);
        const auto bytes = file.clipped(table + offset, length);
        std::string name;
        for (std::uint8_t c : bytes) {
            if (c == 0)
                break;
            name.push_back(static_cast<char>(c));
        }
        if (!name.empty())
            e.longName = std::move(name);
    }
}

void SectionTable::buildOffsetIndex()
{
    struct Span {
        std::uint64_t begin, end;
        std::uint32_t section;
    };
    std::vector<Span> spans;
    std::vector<std::uint64_t> cuts;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const SectionEntry& e = entries_[i];
        if (e.sizeOfRawData == 0)
            continue;
        // Held in 64 bits so that begin + size cannot wrap for a section declared near 4 GiB.
        const std::uint64_t begin = e.pointerToRawData;
        const std::uint64_t end = begin + e.sizeOfRawData;
        spans.push_back({begin, end, static_cast<std::uint32_t>(i)});
        cuts.push_back(begin);
        cuts.push_back(end);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.begin < b.begin; });

    // Sweep the cuts in order with the sections begun so far, the first in table order on
    // top; one that has ended leaves when it comes to the top.
    const auto later = [](const Span& a, const Span& b) { return a.section > b.section; };
    // The lowest section index is on top. Section 0 at [100, 200) and section 1 at [50, 300) give
    // the pieces 50: section 1, 100: section 0, 200: section 1, 300: none.
    std::priority_queue<Span, std::vector<Span>, decltype(later)> open(later);
    offsetIndex_.clear();
    offsetIndex_.reserve(cuts.size());
    std::size_t next = 0;
    for (std::uint64_t cut : cuts) {
        for (; next < spans.size() && spans[next].begin <= cut; ++next)
            open.push(spans[next]);
        while (!open.empty() && open.top().end <= cut)
            open.pop();
        offsetIndex_.push_back({cut, open.empty() ? kNoSection : open.top().section});
    }
}

std::optional<std::size_t> SectionTable::findByOffset(FileOffset offset) const
{
    // Finds the first piece that starts after the offset, so the one before it holds the offset.
    // An offset below the first cut has no such piece; one at or past the last cut lands in the
    // final piece, which names no section.
    const auto after = std::upper_bound(
        offsetIndex_.begin(), offsetIndex_.end(), offset.value,
        [](std::uint64_t at, const OffsetPiece& piece) { return at < piece.begin; });
    if (after == offsetIndex_.begin() || std::prev(after)->section == kNoSection)
        return std::nullopt;
    return std::prev(after)->section;
}

} // namespace twinscope::pe
