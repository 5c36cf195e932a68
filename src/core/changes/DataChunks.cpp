#include "core/changes/DataChunks.h"

#include <algorithm>
#include <array>

#include "core/changes/ByteText.h"
#include "core/changes/Hash.h"
#include "core/changes/RangeSet.h"

namespace twinscope::changes {

namespace {

// The chunk hash's finaliser (the boundaries follow from the gear table it fills, so it stays
// as the chunks were first cut).
std::uint64_t fmix64(std::uint64_t x)
{
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    return x ^ (x >> 33);
}

const std::array<std::uint32_t, 256>& gearTable()
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = static_cast<std::uint32_t>(fmix64(i + 1));
        return t;
    }();
    return table;
}

// Walks sorted [begin, end) ranges along with an increasing position.
class RangeCursor {
public:
    explicit RangeCursor(std::span<const std::pair<std::uint64_t, std::uint64_t>> ranges) : ranges_(ranges) {}
    bool holds(std::uint64_t at)
    {
        while (next_ < ranges_.size() && ranges_[next_].second <= at)
            ++next_;
        return next_ < ranges_.size() && ranges_[next_].first <= at;
    }
    // The end of the range holding `at` (after holds(at) said yes).
    std::uint64_t end() const { return ranges_[next_].second; }

private:
    std::span<const std::pair<std::uint64_t, std::uint64_t>> ranges_;
    std::size_t next_ = 0;
};

} // namespace

std::vector<DataChunk> chunkSection(const SectionBytes& section, const ChunkMasks& masks)
{
    const auto& gear = gearTable();
    std::vector<DataChunk> chunks;
    const std::uint64_t n = section.bytes.size();
    auto slot = std::lower_bound(masks.slots.begin(), masks.slots.end(), section.rva,
                                 [](const ReferenceSlot& s, std::uint64_t r) { return std::uint64_t{s.rva} + s.width <= r; });
    RangeCursor noise(masks.noise), skipped(masks.skipped);

    DataChunk cur;
    std::uint64_t hash = 0xCBF29CE484222325ull;
    std::uint32_t rolling = 0;
    auto close = [&] {
        if (cur.size != 0) {
            cur.hash = fmix64(hash ^ cur.size);
            chunks.push_back(cur);
        }
        cur = DataChunk{};
        hash = 0xCBF29CE484222325ull;
        rolling = 0;
    };
    std::uint8_t previous = 1, before = 1; // the last byte read, and the one before it
    std::uint32_t text = 0; // printable bytes up to here (or UTF-16 characters)
    std::uint32_t wide = 0; // UTF-16 characters up to here
    // One step of a stored address, read as what it names: a table of them starts after the
    // padding or string before it, so that it lines up wherever the bytes before it went, and an
    // address is never cut in two.
    auto addressStep = [&](std::uint64_t at, std::uint64_t token, std::uint32_t width) {
        if ((cur.size >= kMinChunk && previous == 0) || (cur.size != 0 && cur.size + width > kMaxChunk))
            close();
        if (cur.size == 0)
            cur.rva = static_cast<std::uint32_t>(at);
        cur.size += width;
        hash = (hash ^ token) * 0x100000001B3ull;
        rolling = (rolling << 1) + static_cast<std::uint32_t>(token >> 32);
        previous = before = 1;
        text = wide = 0;
        if (cur.size >= kMaxChunk || (cur.size >= kMinChunk && (rolling & 0x1F) == 0))
            close();
    };
    auto noisy = [&](std::uint64_t i, std::uint64_t width) {
        return overlapsAny(masks.noise, masks.fileOffset + i, masks.fileOffset + i + width);
    };
    for (std::uint64_t i = 0; i < n;) {
        const std::uint64_t rva = section.rva + i;
        if (skipped.holds(rva)) {
            close();
            i = std::max(i + 1, skipped.end() - section.rva);
            previous = before = 1;
            wide = 0;
            continue;
        }
        while (slot != masks.slots.end() && std::uint64_t{slot->rva} + slot->width <= rva)
            ++slot;
        if (masks.tokens && slot != masks.slots.end() && slot->rva == rva && slot->width <= n - i && !noisy(i, slot->width)) {
            addressStep(rva, masks.tokens->token(*slot, section.bytes.data() + i), slot->width);
            i += slot->width;
            continue;
        }
        // A word that may be an RVA no table lists.
        if (masks.tokens && rva % 4 == 0 && n - i >= 4 && (slot == masks.slots.end() || slot->rva >= rva + 4) &&
            !noisy(i, 4)) {
            const std::uint32_t value = le32(section.bytes.data() + i);
            if (masks.tokens->implicitRva(value)) {
                addressStep(rva, combine(0x1A7E, masks.tokens->targetToken(value)), 4);
                i += 4;
                continue;
            }
        }
        const bool masked = (slot != masks.slots.end() && slot->rva <= rva) || noise.holds(masks.fileOffset + i);
        const std::uint8_t byte = masked ? 0 : section.bytes[static_cast<std::size_t>(i)];
        // A string starts here: the piece before ends, so that strings line up one by one. The
        // zero between two characters of a UTF-16 string is none of its end.
        if (cur.size >= kMinChunk && previous == 0 && byte != 0 && !(wide != 0 && printableAscii(byte)))
            close();
        if (cur.size == 0)
            cur.rva = static_cast<std::uint32_t>(rva);
        ++cur.size;
        hash = (hash ^ byte) * 0x100000001B3ull;
        rolling = (rolling << 1) + gear[byte];
        // UTF-16 characters in a row: a printable byte and a zero after a zero (or the start).
        if (byte == 0 && printableAscii(previous) && (before == 0 || wide != 0))
            ++wide;
        else if (!(printableAscii(byte) && previous == 0))
            wide = 0;
        before = previous;
        previous = byte;
        text = printableAscii(byte) || (byte == 0 && wide != 0) ? text + 1 : 0;
        ++i;
        // Short strings are never cut inside, so that each lines up whole wherever it went
        // (strings that differ only at their ends, "entry 3" and "entry 4", would else be cut
        // alike and line up with the wrong one); long texts are cut where their content says.
        if (cur.size >= kMaxChunk || (cur.size >= kMinChunk && (rolling & 0x1F) == 0 && (text == 0 || text >= kMinChunk * 4)))
            close();
    }
    close();
    return chunks;
}

} // namespace twinscope::changes
