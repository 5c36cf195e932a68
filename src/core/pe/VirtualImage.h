#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/pe/PeImage.h"

namespace twinscope::pe {

// The image as the loader would lay it out (headers at RVA 0, each section's raw data at its
// VirtualAddress, later sections over earlier ones, zeros elsewhere, nothing at or above
// SizeOfImage), answered by reading the file's own bytes. Nothing of SizeOfImage size is ever
// allocated: a 300-byte file that declares a 2 GB image costs a few pieces of bookkeeping.
class VirtualImage {
public:
    explicit VirtualImage(const PeImage& image);

    std::uint64_t sizeOfImage() const { return sizeOfImage_; }

    // Copies the image bytes at [rva, rva + out.size()) into `out`, zeros where no file byte
    // lies (zero fill, or outside the image). Returns how many of the bytes came from the file.
    std::size_t read(std::uint64_t rva, std::span<std::uint8_t> out) const;

    // A little-endian value of `width` bytes, or nothing when no file byte backs any of it.
    std::optional<std::uint64_t> le(std::uint64_t rva, unsigned width) const;

    // The zero-terminated string at `rva`: it ends at its zero byte, at the end of the bytes
    // that the file backs, or after `maxLength` bytes, whichever comes first.
    std::string string(std::uint64_t rva, std::size_t maxLength) const;

    // The file offset of the image bytes [rva, rva + size) when the file backs all of them
    // with one run of its own bytes; nothing otherwise.
    std::optional<std::uint64_t> fileOffsetOf(std::uint64_t rva, std::uint64_t size) const;

    // Number of file-backed pieces the layout was resolved into (for tests and diagnostics).
    std::size_t pieceCount() const { return pieces_.size(); }

private:
    struct Piece {
        std::uint64_t begin; // RVA
        std::uint64_t end;   // RVA, exclusive
        std::uint64_t fileOffset;
    };
    const Piece* pieceAt(std::uint64_t rva) const;

    std::shared_ptr<const FileBytes> owner_; // keeps file_ alive as long as this layout
    std::span<const std::uint8_t> file_;
    std::uint64_t sizeOfImage_;
    std::vector<Piece> pieces_; // disjoint, sorted by RVA
};

} // namespace twinscope::pe
