#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/compare/CompareTypes.h"
#include "core/pe/AddressTranslation.h"

namespace twinscope::compare {

// What one disassembly list needs to turn its address column from one form into the other:
// the section of its difference, its image base, and whether it shows image-relative
// addresses (then the base counts as 0 in the conversion).
struct ListAddressing {
    pe::CurrentSection section;
    std::uint64_t imageBase = 0;
    bool relative = false;
};

// The header of the address column for a form, and the form a header names.
const char* addressColumnHeader(AddressMode mode);
std::optional<AddressMode> addressColumnForm(const std::string& header);

// An address cell in the other form: "0040100A:" and similar, eight upper-case hex digits
// (a longer number keeps its first eight) and a colon. Empty cells (blank rows) stay empty.
std::string convertAddressCell(const std::string& cell, AddressMode to, const ListAddressing& list);

// What "Copy address" puts on the clipboard for a row's address cell shown in `form`: the
// eight digits, or for image-relative addresses the full virtual address (hex, no padding).
std::string copyAddressText(const std::string& cell, AddressMode form, const ListAddressing& list);

// What "Copy line" puts on the clipboard: address, ":", two spaces, bytes, two spaces,
// instruction; no line break.
std::string copyLineText(const std::string& cell, AddressMode form, const ListAddressing& list,
                         const std::string& bytes, const std::string& text);

// The row of the other list that a scroll of the leading list brings into view: its top row
// when it scrolled up, its bottom row when it scrolled down, none when it did not move.
std::optional<int> followingRow(int topRow, int rowsPerPage, int scrolled);

} // namespace twinscope::compare
