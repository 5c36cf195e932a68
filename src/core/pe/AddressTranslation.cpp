/*
 * Converts between file offsets, RVAs and the addresses a listing shows. An offset is first
 * matched to a section, whose two fields then drive the arithmetic in both directions.
 */
#include "core/pe/AddressTranslation.h"

namespace twinscope::pe {

bool inHeaderRegion(const PeImage& image, FileOffset offset)
{
    return offset.value < image.sizeOfHeaders();
}

CurrentSection sectionForOffset(const PeImage& image, FileOffset offset)
{
    // Tested first, so an offset below sizeOfHeaders gets 0/0 even if a section's raw data covers
    // it.
    if (inHeaderRegion(image, offset))
        return {};
    if (auto index = image.sections.findByOffset(offset)) {
        const SectionEntry& s = image.sections[*index];
        return {s.virtualAddress, s.pointerToRawData};
    }
    return {};
}

Rva offsetToRva(const PeImage& image, FileOffset offset)
{
    const CurrentSection s = sectionForOffset(image, offset);
    // With raw data at 0x400 and virtual address 0x1000, offset 0x600 becomes 0x1200; 0/0 leaves
    // the offset unchanged.
    return Rva{offset.value - s.pointerToRawData + s.virtualAddress};
}

bool usesRelativeAddressing(const PeImage& image)
{
    return image.arch == Arch::Pe32Plus &&
           static_cast<std::int64_t>(image.imageBase) > kRelativeAddressingLimit;
}

std::uint64_t displayAddress(const PeImage& image, Rva rva)
{
    if (usesRelativeAddressing(image))
        return rva.value;
    return image.imageBase + rva.value;
}

FileOffset displayAddressToOffset(const PeImage& image, std::uint64_t address,
                                  CurrentSection section)
{
    std::uint64_t offset = address - section.virtualAddress + section.pointerToRawData;
    // Must mirror displayAddress: the base comes off only where it was added.
    if (!usesRelativeAddressing(image))
        offset -= image.imageBase;
    return FileOffset{offset};
}

} // namespace twinscope::pe
