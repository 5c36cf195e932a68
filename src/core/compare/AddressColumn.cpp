/*
 * Converts the address cells of a disassembly list between virtual addresses and file offsets, and
 * builds the text copied from them. Each conversion parses the hex digits, shifts the number by
 * the section's place in file and memory, and formats it again. In image-relative lists the base
 * is left out of the conversion and added only when a virtual address is copied.
 */
#include "core/compare/AddressColumn.h"

#include <cstdio>

#include "core/compare/CompareSession.h"

namespace twinscope::compare {

namespace {

// Stops at the first character that is not a hex digit; empty text gives 0.
std::uint64_t hexValue(const std::string& digits)
{
    std::uint64_t v = 0;
    for (char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        if (d < 0)
            break;
        v = v << 4 | std::uint64_t(d);
    }
    return v;
}

std::string hexText(std::uint64_t v, int minDigits)
{
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%0*llX", minDigits, static_cast<unsigned long long>(v));
    return buffer;
}

// A colon left inside the cell would end hexValue early and lose the digits after it.
std::string withoutColon(const std::string& cell)
{
    std::string digits;
    for (char c : cell)
        if (c != ':')
            digits += c;
    return digits;
}

std::uint64_t baseOf(const ListAddressing& list) { return list.relative ? 0 : list.imageBase; }

} // namespace

const char* addressColumnHeader(AddressMode mode)
{
    return mode == AddressMode::Va ? kVaColumnHeader : kOffsetColumnHeader;
}

std::optional<AddressMode> addressColumnForm(const std::string& header)
{
    if (header == kVaColumnHeader)
        return AddressMode::Va;
    if (header == kOffsetColumnHeader)
        return AddressMode::Offset;
    return std::nullopt;
}

std::string convertAddressCell(const std::string& cell, AddressMode to, const ListAddressing& list)
{
    if (cell.empty())
        return cell;
    const std::uint64_t a = hexValue(withoutColon(cell));
    const std::uint64_t raw = list.section.pointerToRawData, va = list.section.virtualAddress;
    // The cell must not be in the form `to` already, or it would be shifted twice. With raw 0x400,
    // va 0x1000 and base 0x400000, "0000040A:" becomes 0x40A - 0x400 + 0x1000 + 0x400000 =
    // 0x40100A.
    const std::uint64_t v = to == AddressMode::Va ? a - raw + va + baseOf(list)
                                                  : a + raw - va - baseOf(list);
    return hexText(v, 8).substr(0, 8) + ":";
}

std::string copyAddressText(const std::string& cell, AddressMode form, const ListAddressing& list)
{
    // The cut drops the colon. In a relative list with base 0x140000000, the virtual address cell
    // "00001000:" is copied as "140001000".
    const std::string digits = cell.substr(0, 8);
    // Image-relative addresses go out whole; a file offset is copied as it stands.
    if (list.relative && form == AddressMode::Va && !digits.empty())
        return hexText(hexValue(digits) + list.imageBase, 1);
    return digits;
}

std::string copyLineText(const std::string& cell, AddressMode form, const ListAddressing& list,
                         const std::string& bytes, const std::string& text)
{
    return copyAddressText(cell, form, list) + ":  " + bytes + "  " + text;
}

// With topRow 10 and 20 rows to a page, a scroll down gives 10 + 20 - 1 = 29.
std::optional<int> followingRow(int topRow, int rowsPerPage, int scrolled)
{
    if (scrolled < 0)
        return topRow;
    if (scrolled > 0)
        return topRow + rowsPerPage - 1;
    return std::nullopt;
}

} // namespace twinscope::compare
