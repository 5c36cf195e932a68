#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe/PeImage.h"

namespace twinscope::pe {

class VirtualImage;

// One named export, as its four cells.
struct ExportRow {
    std::string ordinal;     // Base + ordinal index, at least 4 hex digits
    std::string functionRva; // 8 hex digits
    std::string nameRva;     // 8 hex digits
    std::string name;

    friend bool operator==(const ExportRow&, const ExportRow&) = default;
};

struct ExportListing {
    std::vector<ExportRow> rows;
    bool truncated = false; // the walk hit its budget (a hostile file), not an honest end
};

// The named exports in the order of the export name table.
ExportListing listExports(const PeImage& image);
// The same over an already resolved layout (one per image serves both listings).
ExportListing listExports(const PeImage& image, const VirtualImage& layout);

} // namespace twinscope::pe
