#include "core/changes/ReferenceSlots.h"

#include <algorithm>

#include "core/changes/ChangeLimits.h"
#include "core/changes/RangeSet.h"
#include "core/pe/PeLimits.h"
#include "core/pe/VirtualImage.h"

namespace twinscope::changes {

namespace {

class SlotCollector {
public:
    explicit SlotCollector(const pe::PeImage& image) : image_(image), layout_(image), in_(image.reader()) {}

    std::vector<ReferenceSlot> take()
    {
        std::sort(slots_.begin(), slots_.end(), [](const auto& a, const auto& b) { return a.rva < b.rva; });
        std::vector<ReferenceSlot> out;
        // Compares with the last slot kept: after one at 0x1000 of width 8, a slot at 0x1004 is
        // dropped and one at 0x1008 stays. Of several slots at the same RVA, one stays.
        for (const ReferenceSlot& s : slots_)
            if (out.empty() || std::uint64_t{out.back().rva} + out.back().width <= s.rva)
                out.push_back(s); // an overlapping slot of a hostile file is dropped
        return out;
    }

    // Walks the base relocation blocks: an 8-byte header with page RVA and block size, then 16-bit
    // entries with the type in the top 4 bits and the offset into the page in the low 12. In the
    // block for page 0x3000, entry 0xA018 has type 10 and gives an 8-byte slot at 0x3018.
    void relocations()
    {
        const std::uint64_t rva = image_.directoryRva(5), size = image_.directorySize(5);
        for (std::uint64_t pos = 0; pos + 8 <= size && step();) {
            const auto at = layout_.fileOffsetOf(rva + pos, 8);
            if (!at)
                return;
            const std::uint64_t page = in_.u32(*at).value_or(0);
            const std::uint64_t blockSize = in_.u32(*at + 4).value_or(0);
            // A block includes its own header, so a smaller size is malformed; a size of 0 would
            // also keep pos from ever advancing.
            if (blockSize < 8)
                return;
            // The block size comes from the file, so the entries are also held to what is left of
            // the directory.
            for (std::uint64_t e = 8; e + 2 <= std::min(blockSize, size - pos); e += 2) {
                if (!step())
                    return;
                const auto entry = layout_.le(rva + pos + e, 2);
                if (!entry)
                    break;
                const unsigned type = static_cast<unsigned>(*entry >> 12);
                if (type == 3 || type == 10) // HIGHLOW, DIR64
                    add(page + (*entry & 0xFFF), type == 3 ? 4 : 8, SlotKind::VirtualAddress);
            }
            pos += blockSize;
        }
    }

    // `count` RVA fields of `width` bytes, `stride` apart, from `rva` on.
    void rvaTable(std::uint64_t rva, std::uint64_t count, unsigned stride, unsigned width = 4)
    {
        // Stops at the first field that has no bytes in the file or that add() refuses; fields
        // already added stay.
        for (std::uint64_t i = 0; i < count && step(); ++i)
            if (!layout_.fileOffsetOf(rva + stride * i, width) || !add(rva + stride * i, width, SlotKind::Rva))
                return;
    }

    void exceptionTable()
    {
        if (image_.arch != pe::Arch::Pe32Plus)
            return;
        const std::uint64_t rva = image_.directoryRva(3);
        const std::uint64_t count = std::min<std::uint64_t>(image_.directorySize(3) / 12, kMaxReferenceSlots);
        for (std::uint64_t i = 0; i < count && step(); ++i) {
            // An entry is three RVAs of 4 bytes: the function's begin, its end and its unwind
            // record, which is followed next.
            rvaTable(rva + 12 * i, 3, 4);
            if (const auto unwind = layout_.le(rva + 12 * i + 8, 4))
                unwindInfo(*unwind);
        }
    }

    // An x64 unwind record: its exception handler's RVA and what follows for the handler
    // (a scope table of RVAs for the C-specific handler, else one RVA to the handler's data),
    // or the function entry it chains to.
    void unwindInfo(std::uint64_t rva)
    {
        const auto header = layout_.le(rva, 4);
        if (!header)
            return;
        const unsigned flags = static_cast<unsigned>(*header & 0xFF) >> 3;
        const std::uint64_t codes = (*header >> 16) & 0xFF;
        // The unwind codes take 2 bytes each and are padded to an even count. With 3 codes the
        // data after them starts at 4 + 2 * 4 = 12 bytes into the record.
        const std::uint64_t after = rva + 4 + 2 * (codes + (codes & 1));
        if (flags & 4) { // chained
            rvaTable(after, 3, 4);
            return;
        }
        // Without an exception or termination handler flag nothing follows the codes that could be
        // a slot.
        if ((flags & 3) == 0 || !add(after, 4, SlotKind::Rva))
            return;
        // Nothing in the record says which kind of handler data follows, so the word is tried as a
        // scope count first. A count of 2 whose 32 bytes are in the file gives 8 RVA fields; a
        // value outside 1 to kMaxScopes is taken as an RVA itself.
        const std::uint64_t scopes = layout_.le(after + 4, 4).value_or(0);
        if (scopes >= 1 && scopes <= kMaxScopes && layout_.fileOffsetOf(after + 8, 16 * scopes))
            rvaTable(after + 8, 4 * scopes, 4);
        else
            add(after + 4, 4, SlotKind::Rva);
    }

    void exports()
    {
        const std::uint64_t rva = image_.directoryRva(0);
        const auto at = layout_.fileOffsetOf(rva, 40);
        if (rva == 0 || !at)
            return;
        // The counts in the directory are the file's own claim, so both tables are cut to a budget
        // derived from the file's size.
        const std::uint64_t budget = pe::exportEntryBudget(in_.size());
        rvaTable(in_.u32(*at + 28).value_or(0), std::min<std::uint64_t>(in_.u32(*at + 20).value_or(0), budget), 4);
        rvaTable(in_.u32(*at + 32).value_or(0), std::min<std::uint64_t>(in_.u32(*at + 24).value_or(0), budget), 4);
        // These are the directory's own RVAs: the DLL name and the function, name and ordinal
        // tables. The ordinal table's entries are 16-bit indices, not addresses, so it is not
        // walked.
        for (unsigned field : {12u, 28u, 32u, 36u})
            add(rva + field, 4, SlotKind::Rva);
    }

    void imports()
    {
        const std::uint64_t rva = image_.directoryRva(1);
        if (rva == 0)
            return;
        const unsigned width = image_.arch == pe::Arch::Pe32Plus ? 8 : 4;
        // The top bit of a thunk, bit 31 or bit 63 by width, marks an import by ordinal, which
        // holds no RVA.
        const std::uint64_t ordinalFlag = std::uint64_t{1} << (8 * width - 1);
        std::uint64_t budget = pe::importEntryBudget(in_.size());
        for (std::uint64_t i = 0; budget > 0; ++i, --budget) {
            const auto at = layout_.fileOffsetOf(rva + 20 * i, 20);
            // The three reads cover all 20 bytes of a descriptor; an all-zero one ends the table.
            if (!at || (in_.le(*at, 8) == 0 && in_.le(*at + 8, 8) == 0 && in_.u32(*at + 16) == 0))
                return;
            for (unsigned field : {0u, 12u, 16u})
                add(rva + 20 * i + field, 4, SlotKind::Rva);
            for (unsigned field : {0u, 16u}) {
                const std::uint64_t thunks = in_.u32(*at + field).value_or(0);
                // The inner loop leaves at least 1 in the budget, so the outer decrement ends at 0
                // and the unsigned value cannot wrap.
                for (std::uint64_t j = 0; thunks != 0 && budget > 1 && step(); ++j, --budget) {
                    const auto value = layout_.le(thunks + j * width, width);
                    if (!value || *value == 0)
                        break;
                    if ((*value & ordinalFlag) == 0)
                        add(thunks + j * width, width, SlotKind::Rva);
                }
            }
        }
    }

    // Jump tables of switch statements as GCC lays them out for x64: 32-bit distances from the
    // table's start to code. Found in data sections as runs of at least kMinJumpTable aligned
    // words that each lead into code from the run's first word; no other slot lies among them.
    void jumpTables(const RangeSet& code)
    {
        if (image_.arch != pe::Arch::Pe32Plus || code.empty())
            return;
        auto inCode = [&](std::int64_t rva) { return rva >= 0 && code.holds(std::uint64_t(rva)); };
        // A copy, because add() appends to slots_ during the scan, and because the cursor below
        // needs the slots sorted by RVA.
        std::vector<ReferenceSlot> known = slots_;
        std::sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.rva < b.rva; });
        const auto file = image_.file->lazyBytes();
        for (const pe::SectionEntry& e : image_.sections.entries()) {
            if ((e.characteristics & 0x20000020u) != 0 || e.pointerToRawData >= file.size())
                continue;
            // Takes the smaller of raw and virtual size, or the raw size where the virtual size is
            // 0, and cuts it at the end of the file.
            const std::uint64_t size = std::min<std::uint64_t>(std::min(e.sizeOfRawData, e.virtualSize ? e.virtualSize : e.sizeOfRawData),
                                                               file.size() - e.pointerToRawData);
            image_.file->ensure(e.pointerToRawData, size);
            auto slot = known.begin();
            auto word = [&](std::uint64_t off) {
                const auto* p = file.data() + e.pointerToRawData + off;
                return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                    std::uint32_t(p[3]) << 24);
            };
            // Starts at the first word whose RVA is a multiple of 4: a section at 0x3002 starts at
            // offset 2.
            for (std::uint64_t off = (4 - e.virtualAddress % 4) % 4; off + 4 <= size && step();) {
                const std::int64_t table = std::int64_t(e.virtualAddress) + std::int64_t(off);
                std::uint64_t n = 0;
                // Every distance counts from the run's first word, not from its own place: in a
                // table at 0x5000, a word of -0x3000 leads to 0x2000.
                while (off + 4 * (n + 1) <= size && inCode(table + word(off + 4 * n)) && step()) {
                    const std::uint64_t at = e.virtualAddress + off + 4 * n;
                    while (slot != known.end() && slot->rva + slot->width <= at)
                        ++slot;
                    if (slot != known.end() && slot->rva < at + 4)
                        break;
                    ++n;
                }
                if (n >= kMinJumpTable) {
                    for (std::uint64_t k = 0; k < n; ++k)
                        add(std::uint64_t(table) + 4 * k, 4, SlotKind::Relative, std::uint32_t(table));
                    off += 4 * n;
                } else {
                    // A run that is too short is tried again from its second word, since a new
                    // start gives every word a new target.
                    off += 4;
                }
            }
        }
    }

    // GCC's unwind entries for x86 code: each names its function's start (and its language
    // data) by the distance from the field that holds it, so they change whenever code moves.
    void ehFrame(const std::vector<FrameEntry>& frames)
    {
        for (const FrameEntry& e : frames) {
            if (!step() || !add(e.pcBeginField, 4, SlotKind::Relative, e.pcBeginField))
                return;
            if (e.lsdaField != 0)
                add(e.lsdaField, 4, SlotKind::Relative, e.lsdaField);
        }
    }

private:
    static constexpr std::uint64_t kMinJumpTable = 3;
    static constexpr std::uint64_t kMaxScopes = 64; // scope table entries believed

    // Every walk together visits at most about as many entries as the file has bytes: the
    // tables of a hostile file may be read many times over through aliased sections.
    bool step()
    {
        if (steps_ == 0 || full())
            return false;
        --steps_;
        return true;
    }
    bool full() const { return slots_.size() >= kMaxReferenceSlots; }
    bool add(std::uint64_t rva, unsigned width, SlotKind kind, std::uint32_t base = 0)
    {
        // A slot past the image's end holds nothing the loader maps (and its end would wrap).
        if (full() || rva + width > image_.sizeOfImage())
            return false;
        slots_.push_back({static_cast<std::uint32_t>(rva), static_cast<std::uint8_t>(width), kind, base});
        return true;
    }

    // Held by reference, so the image must outlive the collector.
    const pe::PeImage& image_;
    pe::VirtualImage layout_;
    pe::ByteReader in_;
    std::vector<ReferenceSlot> slots_;
    // Must be declared after in_, whose size it reads during construction. The added 2^20 gives
    // small files room too.
    std::uint64_t steps_ = in_.size() + (std::uint64_t{1} << 20);
};

// The RVAs of the sections that hold code.
RangeSet codeRanges(const pe::PeImage& image)
{
    // Each range takes the larger of the two sizes, and its end is computed in 64 bits so that it
    // cannot wrap.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> all;
    for (const pe::SectionEntry& e : image.sections.entries())
        if ((e.characteristics & 0x20000020u) != 0)
            all.emplace_back(e.virtualAddress, std::uint64_t{e.virtualAddress} + std::max(e.virtualSize, e.sizeOfRawData));
    return RangeSet(std::move(all));
}

} // namespace

std::vector<ReferenceSlot> referenceSlots(const pe::PeImage& image, const std::vector<FrameEntry>& frames)
{
    SlotCollector c(image);
    c.ehFrame(frames);
    c.relocations();
    c.exceptionTable();
    c.exports();
    c.imports();
    c.jumpTables(codeRanges(image));
    return c.take();
}

std::optional<std::uint32_t> slotTarget(const ReferenceSlot& slot, const std::uint8_t* bytes,
                                        std::uint64_t imageBase, std::uint64_t sizeOfImage)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < slot.width; ++i)
        value |= std::uint64_t{bytes[i]} << (8 * i);
    std::uint64_t rva = value;
    switch (slot.kind) {
    case SlotKind::VirtualAddress:
        if (value < imageBase)
            return std::nullopt;
        rva = value - imageBase;
        break;
    case SlotKind::Rva:
        break;
    case SlotKind::Relative:
        // The distance is signed: 0xFFFFD000 is -0x3000, so with base 0x5000 the target is 0x2000.
        // A result below zero wraps to a huge value, which the size test below rejects.
        rva = slot.base + static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
        break;
    }
    if (rva >= sizeOfImage)
        return std::nullopt;
    return static_cast<std::uint32_t>(rva);
}

} // namespace twinscope::changes
