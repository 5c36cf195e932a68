/*
 * Maps RVAs to file bytes through a sorted list of disjoint pieces, without building the image in
 * memory. The constructor settles overlaps between headers and sections once; later lookups
 * binary-search the result. read() and string() call ensure() on the owner for a range before
 * touching it through file_, an order that any new access must keep. le() goes through read() and
 * so takes unbacked bytes as zeros, while string() ends at them.
 */
#include "core/pe/VirtualImage.h"

#include "core/pe/RangePainter.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace twinscope::pe {


VirtualImage::VirtualImage(const PeImage& image)
    : owner_(image.file), file_(image.file->lazyBytes()), sizeOfImage_(image.sizeOfImage())
{
    const std::uint64_t fileSize = file_.size();
    RangePainter painter;

    // A source maps file bytes [offset, offset + size) to RVA `va`, clipped to the file and
    // to the image.
    auto addSource = [&](std::uint64_t va, std::uint64_t offset, std::uint64_t size) {
        if (offset >= fileSize || va >= sizeOfImage_)
            return;
        // The check above keeps both subtractions from wrapping.
        size = std::min({size, fileSize - offset, sizeOfImage_ - va});
        // Each part painted gets its own offset, since overlaps can split a source: with va 0x1000
        // at offset 0x400, a part beginning at 0x1200 maps to 0x600.
        painter.paint(va, va + size, [&](std::uint64_t b, std::uint64_t e) {
            pieces_.push_back({b, e, offset + (b - va)});
        });
    };

    // The order decides who wins an overlap: what is painted first stays, so later sections go
    // first and the headers, painted last, fill only what is left.
    const auto sections = image.sections.entries();
    for (auto s = sections.rbegin(); s != sections.rend(); ++s)
        addSource(s->virtualAddress, s->pointerToRawData, s->sizeOfRawData);
    addSource(0, 0, image.sizeOfHeaders());

    std::sort(pieces_.begin(), pieces_.end(),
              [](const Piece& a, const Piece& b) { return a.begin < b.begin; });
}

const VirtualImage::Piece* VirtualImage::pieceAt(std::uint64_t rva) const
{
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), rva,
                               [](std::uint64_t r, const Piece& p) { return r < p.begin; });
    if (it == pieces_.begin())
        return nullptr;
    --it;
    return rva < it->end ? &*it : nullptr;
}

std::optional<std::uint64_t> VirtualImage::fileOffsetOf(std::uint64_t rva, std::uint64_t size) const
{
    const Piece* p = pieceAt(rva);
    // A range that runs past its piece is refused even if another piece follows directly.
    // Comparing with the bytes left avoids computing rva + size, which could wrap.
    if (p == nullptr || size > p->end - rva)
        return std::nullopt;
    return p->fileOffset + (rva - p->begin);
}

std::size_t VirtualImage::read(std::uint64_t rva, std::span<std::uint8_t> out) const
{
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    std::size_t backed = 0;
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t at = rva + done;
        if (at < rva) // wrapped past 2^64: nothing there
            break;
        auto next = std::upper_bound(pieces_.begin(), pieces_.end(), at,
                                     [](std::uint64_t r, const Piece& p) { return r < p.begin; });
        // Either no piece starts at or before this address, or the nearest one has already ended.
        // The output is zeroed beforehand, so skipping the gap is enough.
        if (next == pieces_.begin() || at >= std::prev(next)->end) {
            // Zeros the file does not back, up to the next piece.
            const std::uint64_t gap = next == pieces_.end() ? out.size() - done : next->begin - at;
            done += static_cast<std::size_t>(std::min<std::uint64_t>(gap, out.size() - done));
            continue;
        }
        const Piece* p = &*std::prev(next);
        const std::uint64_t n = std::min<std::uint64_t>(p->end - at, out.size() - done);
        owner_->ensure(p->fileOffset + (at - p->begin), n);
        std::memcpy(out.data() + done, file_.data() + p->fileOffset + (at - p->begin), n);
        done += n;
        backed += n;
    }
    return backed;
}

std::optional<std::uint64_t> VirtualImage::le(std::uint64_t rva, unsigned width) const
{
    std::uint8_t buf[8];
    width = std::min(width, 8u);
    // One backed byte is enough for a value: if only the first two of four are backed, as 34 12,
    // the result is 0x1234. A width of 0 gives nothing.
    if (read(rva, std::span(buf, width)) == 0)
        return std::nullopt;
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i)
        v |= std::uint64_t{buf[i]} << (8 * i);
    return v;
}

std::string VirtualImage::string(std::uint64_t rva, std::size_t maxLength) const
{
    std::string out;
    std::uint64_t at = rva;
    while (out.size() < maxLength) {
        const Piece* p = pieceAt(at);
        if (p == nullptr)
            break; // zero fill or outside the image: the string ends here
        // A piece at a time, so that a long search for the end reads only what it passes.
        constexpr std::uint64_t kStep = 4096;
        const std::uint64_t offset = p->fileOffset + (at - p->begin);
        const std::size_t avail = static_cast<std::size_t>(
            std::min<std::uint64_t>({p->end - at, maxLength - out.size(), kStep}));
        owner_->ensure(offset, avail);
        const auto* start = file_.data() + offset;
        const void* nul = std::memchr(start, 0, avail);
        const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - start) : avail;
        out.append(reinterpret_cast<const char*>(start), n);
        if (nul)
            break;
        // The next round looks the address up again, so a string can continue from one piece into
        // an adjacent one, even where their file bytes lie apart.
        at += n;
    }
    return out;
}

} // namespace twinscope::pe
