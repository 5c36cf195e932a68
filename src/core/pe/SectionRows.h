#pragma once

#include <string>
#include <vector>

#include "core/pe/SectionTable.h"

namespace twinscope::pe {

// The six cell texts of one section in the sections listing, plus its code flag.
struct SectionRow {
    std::string name;             // the stored name: up to 8 characters, raw bytes
    std::string virtualAddress;   // 8 hex digits
    std::string virtualSize;      // 8 hex digits
    std::string pointerToRawData; // 8 hex digits
    std::string sizeOfRawData;    // 8 hex digits
    std::string characteristics;  // hex, no padding
    bool code = false;
    std::string longName; // from the COFF string table where the stored name is "/N"

    friend bool operator==(const SectionRow&, const SectionRow&) = default;
};

std::vector<SectionRow> sectionRows(const SectionTable& table);

} // namespace twinscope::pe
