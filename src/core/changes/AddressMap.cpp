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

// Overlapping pieces (sections that share addresses, in a hostile file) are settled byte by
// byte for the piece added first: a later piece keeps only what no earlier one covers, and an
// earlier one keeps its bytes on both sides of a later one that lies inside it. Each overlap
// splits a piece at most once more, so the work grows with the pieces times how deep they nest,
// which the section bytes compared (ChangeLimits.h) bound.
void AddressMap::finish()
{
    struct Entry {
        Piece piece;
        std::size_t order;
    };
    const auto after = [](const Entry& l, const Entry& r) {
        return l.piece.a != r.piece.a ? l.piece.a > r.piece.a : l.order > r.order;
    };
    std::vector<Entry> pending;
    pending.reserve(voted_.size() + pieces_.size());
    for (std::size_t i = 0; i < voted_.size(); ++i)
        pending.push_back({voted_[i], i});
    for (std::size_t i = 0; i < pieces_.size(); ++i)
        pending.push_back({pieces_[i], voted_.size() + i});
    voted_.clear();
    std::make_heap(pending.begin(), pending.end(), after);
    auto push = [&](std::uint64_t a, const Piece& from, std::uint64_t end, std::size_t order) {
        const auto skip = static_cast<std::uint32_t>(a - from.a);
        pending.push_back({{static_cast<std::uint32_t>(a), from.b + skip, static_cast<std::uint32_t>(end - a)}, order});
        std::push_heap(pending.begin(), pending.end(), after);
    };
    std::vector<Entry> disjoint;
    while (!pending.empty()) {
        std::pop_heap(pending.begin(), pending.end(), after);
        const Entry e = pending.back();
        pending.pop_back();
        if (!disjoint.empty()) {
            Entry& q = disjoint.back();
            const std::uint64_t qEnd = std::uint64_t{q.piece.a} + q.piece.size, eEnd = std::uint64_t{e.piece.a} + e.piece.size;
            if (e.piece.a < qEnd) {
                if (q.order < e.order) { // the earlier piece keeps its bytes
                    if (eEnd > qEnd)
                        push(qEnd, e.piece, eEnd, e.order);
                    continue;
                }
                if (qEnd > eEnd) // the rest of the later piece, past this one
                    push(eEnd, q.piece, qEnd, q.order);
                q.piece.size = e.piece.a - q.piece.a;
                if (q.piece.size == 0)
                    disjoint.pop_back();
            }
        }
        disjoint.push_back(e);
    }
    pieces_.clear();
    for (const Entry& e : disjoint)
        pieces_.push_back(e.piece);
    std::stable_sort(sections_.begin(), sections_.end(), [](const Piece& l, const Piece& r) { return l.a < r.a; });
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
