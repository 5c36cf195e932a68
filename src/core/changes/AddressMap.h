#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace twinscope::changes {

// Which address of the second file corresponds to an address of the first: built from the
// code and data the comparison found alike (exact pieces), with whole sections as the last
// resort (the same place in the paired section, which is how space without file bytes, such
// as uninitialised data, corresponds).
class AddressMap {
public:
    // [a, a + size) of the first file lies at [b, b + size) in the second.
    void addPiece(std::uint32_t a, std::uint32_t b, std::uint32_t size);
    void addSection(std::uint32_t a, std::uint32_t b, std::uint32_t size);
    // One byte whose counterpart the code that names it tells: it goes before any piece.
    void addVoted(std::uint32_t a, std::uint32_t b) { voted_.push_back({a, b, 1}); }
    void finish(); // sorts; call once all pieces are in

    std::optional<std::uint32_t> map(std::uint32_t a) const;
    // Only from code and data that lined up, not from whole sections.
    std::optional<std::uint32_t> exact(std::uint32_t a) const { return find(pieces_, a); }

private:
    struct Piece {
        std::uint32_t a, b, size;
    };
    static std::optional<std::uint32_t> find(const std::vector<Piece>& pieces, std::uint32_t a);

    std::vector<Piece> pieces_;   // disjoint in a once finished (where pieces overlap, the first added wins)
    std::vector<Piece> sections_; // sorted by a
    std::vector<Piece> voted_;    // taken into pieces_ by finish(), before them
};

} // namespace twinscope::changes
