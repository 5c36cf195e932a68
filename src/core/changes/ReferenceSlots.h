#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/changes/EhFrame.h"
#include "core/pe/PeImage.h"

namespace twinscope::changes {

enum class SlotKind : std::uint8_t {
    VirtualAddress, // ImageBase + RVA: a pointer the relocations list
    Rva,            // an entry of a table of RVAs (exports, imports, the exception table)
    Relative,       // a distance from `base` to the target: a jump table's entry (from the
                    // table's start), an unwind entry's start (from the field itself)
};

// A field in data that holds an address of the image. When code moves, these change with it;
// they are compared by what they point at.
struct ReferenceSlot {
    std::uint32_t rva = 0;
    std::uint8_t width = 4;
    SlotKind kind = SlotKind::Rva;
    std::uint32_t base = 0; // Relative: the RVA the distances count from
};

// The slots of one file, sorted by RVA and not overlapping, at most kMaxReferenceSlots.
// `frames`: the file's `.eh_frame` entries.
std::vector<ReferenceSlot> referenceSlots(const pe::PeImage& image, const std::vector<FrameEntry>& frames);

// The RVA a slot's value names, read from `bytes` (the slot's own bytes), when it lies inside
// the image.
std::optional<std::uint32_t> slotTarget(const ReferenceSlot& slot, const std::uint8_t* bytes,
                                        std::uint64_t imageBase, std::uint64_t sizeOfImage);

} // namespace twinscope::changes
