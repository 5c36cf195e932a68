#include "core/changes/Sides.h"

#include <array>

#include "core/changes/ImportNames.h"
#include "core/pe/NoiseRanges.h"

namespace twinscope::changes {

Side::Side(const pe::PeImage& img)
    : image(img), span{img.imageBase, img.sizeOfImage(), img.arch}, sections(sectionBytes(img)),
      frames(ehFrameEntries(sections)), decoder(span), functions(img, sections, frames), slots(referenceSlots(img, frames)),
      imports(importSlotNames(img)), layout(img)
{
    for (std::size_t i = 0; i < sections.size(); ++i)
        sectionsByRva.push_back(i);
    std::stable_sort(sectionsByRva.begin(), sectionsByRva.end(),
                     [&](std::size_t l, std::size_t r) { return sections[l].rva < sections[r].rva; });
    for (const pe::NoiseRange& r : pe::noiseRanges(img))
        noise.emplace_back(r.offset, r.end());
    std::sort(noise.begin(), noise.end());
    debugData = pe::debugDirectoryRanges(img);
    // The relocations follow the code about; what they say is compared where they point.
    if (img.directorySize(5) != 0)
        skipped.emplace_back(img.directoryRva(5), std::uint64_t{img.directoryRva(5)} + img.directorySize(5));
}

std::optional<std::size_t> Side::sectionFrom(std::uint32_t rva) const
{
    const auto it = std::upper_bound(sectionsByRva.begin(), sectionsByRva.end(), rva,
                                     [&](std::uint32_t r, std::size_t i) { return r < sections[i].rva; });
    if (it == sectionsByRva.begin())
        return std::nullopt;
    return *std::prev(it);
}

std::optional<std::size_t> Side::sectionAt(std::uint32_t rva, std::optional<std::uint32_t> extent) const
{
    const auto i = sectionFrom(rva);
    if (!i || rva - sections[*i].rva >= extent.value_or(sections[*i].virtualSize))
        return std::nullopt;
    return i;
}

const std::string* Side::stubImport(std::uint32_t rva) const
{
    std::array<std::uint8_t, 6> code{};
    if (layout.read(rva, code) != code.size() || code[0] != 0xFF || code[1] != 0x25)
        return nullptr;
    const std::uint32_t field = std::uint32_t{code[2]} | std::uint32_t{code[3]} << 8 | std::uint32_t{code[4]} << 16 |
                                std::uint32_t{code[5]} << 24;
    // On x64, rva 0x1000 and field 0x2000 give 0x1000 + 6 + 0x2000 = 0x3006; on x86, field
    // 0x402000 with base 0x400000 gives 0x2000. Signed 64 bits let a slot before the image show as
    // negative.
    std::int64_t slot = 0;
    if (image.arch == pe::Arch::Pe32Plus)
        slot = std::int64_t{rva} + 6 + static_cast<std::int32_t>(field); // RIP-relative
    else
        slot = std::int64_t{field} - static_cast<std::int64_t>(span.imageBase);
    if (slot < 0 || slot > 0xFFFFFFFF)
        return nullptr;
    return importAt(static_cast<std::uint32_t>(slot));
}

std::pair<std::unique_ptr<Side>, std::unique_ptr<Side>> makeSides(const pe::PeImage& a, const pe::PeImage& b)
{
    std::pair<std::unique_ptr<Side>, std::unique_ptr<Side>> sides;
    inParallel(a.fileSize() + b.fileSize() >= 2 * kParallelBytes, [&] { sides.first = std::make_unique<Side>(a); },
               [&] { sides.second = std::make_unique<Side>(b); });
    nameRenamedDllsAlike(sides.first->imports, sides.second->imports);
    return sides;
}

} // namespace twinscope::changes
