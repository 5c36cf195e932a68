#include "core/changes/Sides.h"

#include "core/changes/ImportNames.h"
#include "core/pe/NoiseRanges.h"

namespace twinscope::changes {

Side::Side(const pe::PeImage& img)
    : image(img), span{img.imageBase, img.sizeOfImage(), img.arch}, sections(sectionBytes(img)),
      decoder(span), functions(img, sections), slots(referenceSlots(img)),
      imports(importSlotNames(img)), layout(img)
{
    for (const pe::NoiseRange& r : pe::noiseRanges(img))
        noise.emplace_back(r.offset, r.end());
    std::sort(noise.begin(), noise.end());
    // The relocations follow the code about; what they say is compared where they point.
    if (img.directorySize(5) != 0)
        skipped.emplace_back(img.directoryRva(5), std::uint64_t{img.directoryRva(5)} + img.directorySize(5));
}

std::pair<std::unique_ptr<Side>, std::unique_ptr<Side>> makeSides(const pe::PeImage& a, const pe::PeImage& b)
{
    std::pair<std::unique_ptr<Side>, std::unique_ptr<Side>> sides;
    inParallel(a.fileSize() + b.fileSize() >= 2 * kParallelBytes, [&] { sides.first = std::make_unique<Side>(a); },
               [&] { sides.second = std::make_unique<Side>(b); });
    return sides;
}

} // namespace twinscope::changes
