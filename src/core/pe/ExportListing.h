#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pe/PeImage.h"

namespace twinscope::pe {

class VirtualImage;

// One named export. Kept as numbers, and made text only where it is shown: a DLL's tens of
// thousands of exports then cost a quarter of the memory.
struct ExportRow {
    std::uint64_t ordinal = 0; // Base + ordinal index
    std::uint32_t functionRva = 0;
    std::uint32_t nameRva = 0;
    std::string name;

    friend bool operator==(const ExportRow&, const ExportRow&) = default;
};

// The cells as the lists show them: the ordinal in at least 4 hex digits, the RVAs in 8.
std::string ordinalText(const ExportRow& row);
std::string functionRvaText(const ExportRow& row);
std::string nameRvaText(const ExportRow& row);

struct ExportListing {
    std::vector<ExportRow> rows;
    bool truncated = false; // the walk hit its budget (a hostile file), not an honest end
};

// The named exports in the order of the export name table.
ExportListing listExports(const PeImage& image);
// The same over an already resolved layout (one per image serves both listings).
ExportListing listExports(const PeImage& image, const VirtualImage& layout);

} // namespace twinscope::pe
