#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/pe/ExportListing.h"
#include "core/pe/HeaderFields.h"
#include "core/pe/ImportListing.h"
#include "core/pe/SectionRows.h"

namespace twinscope::pe {

// Which rows of each file's view differ from the other file: one flag per row, in row order.
// Rows are matched by name, never by position, so that one row more on one side does not mark
// every row after it.
struct RowMarks {
    std::vector<bool> first;
    std::vector<bool> second;
};

// A field row is marked when the other file has no field of its name, or when its value
// differs from that field's (the n-th field of a repeated name against the other file's n-th).
// A field that the end of both files cuts short has no value; the bytes that do exist decide.
// Group rows are never marked.
RowMarks headerFieldDifferences(const std::vector<HeaderFieldRow>& first,
                                const std::vector<HeaderFieldRow>& second);

// A DLL row is marked when the other file has no DLL of that name; a function row when the
// other file does not import the same function (the same name, or the same ordinal) from a DLL
// of that name. Several descriptors of one DLL count as one DLL. The thunk column never counts.
RowMarks importDifferences(const std::vector<ImportRow>& first,
                           const std::vector<ImportRow>& second);

// An export row is marked unless the other file exports the same name at the same function
// RVA.
RowMarks exportDifferences(const std::vector<ExportRow>& first,
                           const std::vector<ExportRow>& second);

// The row of the other file's view that stands for the same thing as row `index` of this one,
// so that selecting a row in one list can show its counterpart in the other; nothing when the
// other file has none. Header rows: the same name, its n-th occurrence against the n-th.
// Import rows: the DLL of the same name; a function row, the same function (name or ordinal)
// under a DLL of that name. Export rows: the same name (an export without a name: the same
// ordinal). Each call is one pass over the two row lists.
std::optional<std::size_t> headerFieldCounterpart(const std::vector<HeaderFieldRow>& rows, std::size_t index,
                                                  const std::vector<HeaderFieldRow>& other);
std::optional<std::size_t> importCounterpart(const std::vector<ImportRow>& rows, std::size_t index,
                                             const std::vector<ImportRow>& other);
std::optional<std::size_t> exportCounterpart(const std::vector<ExportRow>& rows, std::size_t index,
                                             const std::vector<ExportRow>& other);

// The cells of the two section lists that differ: each row of the first file against the row
// of the same place in the second (a missing row counts as empty cells), column by column over
// the six cells. Both cells of a differing pair are marked; rows that only the second file has
// are not. One flag per cell, in the order name, VA, VSize, offset, raw size, flags.
struct SectionCellMarks {
    std::vector<std::array<bool, 6>> first;
    std::vector<std::array<bool, 6>> second;
};
SectionCellMarks sectionCellDifferences(const std::vector<SectionRow>& first,
                                        const std::vector<SectionRow>& second);

} // namespace twinscope::pe
