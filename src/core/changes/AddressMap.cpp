/*
 * Translates addresses of the first file into the second through two tables of address ranges.
 * Ranges are added first, then finish sorts both tables, and lookups afterwards rely on that order
 * for their binary search. map asks the exact pieces before it falls back on the sections.
 */
#include "core/changes/AddressMap.h"

#include <algorithm>

namespace twinscope::changes {

void AddressMap::addPiece(std::uint32_t a, std::uint32_t b, std::uint32_t size)
{
    if (size == 0)
        return;
    // Consecutive pieces that continue each other are kept as one.
    if (!pieces_.empty()) {
        Piece& last = pieces_.back();
        if (last.a + last.size == a && last.b + last.size == b) {
            last.size += size;
            return;
        }
    }
    pieces_.push_back({a, b, size});
}

void AddressMap::addSection(std::uint32_t a, std::uint32_t b, std::uint32_t size)
{
    if (size != 0)
        sections_.push_back({a, b, size});
}

void AddressMap::finish()
{
    auto byA = [](const Piece& l, const Piece& r) { return l.a < r.a; };
    std::stable_sort(pieces_.begin(), pieces_.end(), byA);
    std::vector<Piece> disjoint;
    for (const Piece& p : pieces_) {
        // A piece that overlaps the last kept one is dropped whole, not trimmed. The lower start
        // wins, and the stable sort lets the first added win among equal starts.
        if (!disjoint.empty() && disjoint.back().a + disjoint.back().size > p.a)
            continue; // overlaps an earlier piece (sections that share addresses)
        disjoint.push_back(p);
    }
    pieces_ = std::move(disjoint);
    std::stable_sort(sections_.begin(), sections_.end(), byA);
}

std::optional<std::uint32_t> AddressMap::find(const std::vector<Piece>& pieces, std::uint32_t a)
{
    auto it = std::upper_bound(pieces.begin(), pieces.end(), a, [](std::uint32_t v, const Piece& p) { return v < p.a; });
    if (it == pieces.begin())
        return std::nullopt;
    // Now the last piece starting at or before a. With {0x1000, 0x3000, 0x200}, 0x1010 gives
    // 0x3010, while 0x1200 is past its end and gives nothing.
    --it;
    if (a - it->a >= it->size || std::uint64_t{it->b} + (a - it->a) > 0xFFFFFFFFu)
        return std::nullopt;
    return it->b + (a - it->a);
}

std::optional<std::uint32_t> AddressMap::map(std::uint32_t a) const
{
    if (const auto exact = find(pieces_, a))
        return exact;
    return find(sections_, a);
}

} // namespace twinscope::changes
