/*
 * Turns a parsed section table into display text, one row per section in table order, so a row's
 * index is also its section's index in the table.
 */
#include "core/pe/SectionRows.h"

#include "core/pe/HexText.h"

namespace twinscope::pe {

std::vector<SectionRow> sectionRows(const SectionTable& table)
{
    std::vector<SectionRow> rows;
    rows.reserve(table.count());
    for (const SectionEntry& s : table.entries())
        rows.push_back({s.storedName(), hexUpper(s.virtualAddress, 8), hexUpper(s.virtualSize, 8),
                        hexUpper(s.pointerToRawData, 8), hexUpper(s.sizeOfRawData, 8),
                        hexUpper(s.characteristics, 1), s.code, s.longName});
    return rows;
}

} // namespace twinscope::pe
