#pragma once

#include <cstdint>

#include "core/pe/PeImage.h"
#include "core/pe/Types.h"

namespace twinscope::pe {

// The section a listing is translated with: the one holding the difference last shown on a
// side, or 0/0 for the header region and for data outside every section.
struct CurrentSection {
    std::uint32_t virtualAddress = 0;
    std::uint32_t pointerToRawData = 0;
    friend bool operator==(CurrentSection, CurrentSection) = default;
};

// PE32+ images based above this are shown with image-relative addresses.
constexpr std::int64_t kRelativeAddressingLimit = 0x50000000;

bool inHeaderRegion(const PeImage& image, FileOffset offset);

// The RVA of a file offset: the offset itself in the header region (whatever its size), the
// section-relative translation inside a section's raw data, and the offset itself elsewhere.
Rva offsetToRva(const PeImage& image, FileOffset offset);

// The section a file offset is translated with (0/0 in the headers and outside sections).
CurrentSection sectionForOffset(const PeImage& image, FileOffset offset);

// Whether the image's addresses are shown relative to its base.
bool usesRelativeAddressing(const PeImage& image);

// The address shown for an RVA: ImageBase + RVA, or the RVA itself under relative addressing.
std::uint64_t displayAddress(const PeImage& image, Rva rva);

// A shown address back to a file offset through one current section (all rows of a listing
// use the same one). Both directions are computed modulo 2^64, so an offset's shown address
// translates back to the offset whatever the section's fields hold.
FileOffset displayAddressToOffset(const PeImage& image, std::uint64_t address,
                                  CurrentSection section);

} // namespace twinscope::pe
