#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/pe/PeImage.h"

namespace twinscope::pe {

class VirtualImage;

// Background of DLL rows in the PE32+ listing (0x00BBGGRR).
constexpr std::uint32_t kPe32PlusDllRowColour = 0xEFEFEF;

// One row of the import listing: a DLL row (level 0) or a function row (level 1).
struct ImportRow {
    int level = 0;
    bool expanded = false;
    std::string name;  // column 0: DLL name upper-cased, function name, or importOrdinalText
    std::string thunk; // column 1
    bool greyBackground = false; // DLL rows of the PE32+ listing
    // Imports by ordinal: the ordinal (the entry's low 16 bits). The name column alone cannot
    // tell, since a function may be named anything, "Ordinal 9" included.
    std::optional<std::uint16_t> ordinal = std::nullopt;

    friend bool operator==(const ImportRow&, const ImportRow&) = default;
};

// The name column of an import by ordinal, the same in both layouts: "Ordinal 9", in decimal.
std::string importOrdinalText(std::uint16_t ordinal);

struct ImportListing {
    std::vector<ImportRow> rows;
    bool truncated = false; // a walk hit its budget (a hostile file), not an honest end
};

// The import listing in the layout of the image's architecture.
ImportListing listImports(const PeImage& image);
// The same over an already resolved layout (one per image serves both listings).
ImportListing listImports(const PeImage& image, const VirtualImage& layout);

} // namespace twinscope::pe
