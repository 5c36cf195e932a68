#include "core/pe/ExportListing.h"

#include <algorithm>

#include "core/pe/ByteReader.h"
#include "core/pe/HexText.h"
#include "core/pe/PeLimits.h"
#include "core/pe/VirtualImage.h"

namespace twinscope::pe {

namespace {
constexpr unsigned kExportDirectory = 0;
constexpr std::size_t kExportDirectorySize = 40;
} // namespace

ExportListing listExports(const PeImage& image, const VirtualImage& vi)
{
    ExportListing listing;
    if (image.directorySize(kExportDirectory) == 0)
        return listing;

    std::uint8_t d[kExportDirectorySize];
    vi.read(image.directoryRva(kExportDirectory), d);
    const std::uint32_t base = le32(d + 16);
    const std::uint32_t numberOfNames = le32(d + 24);
    const std::uint64_t addressOfFunctions = le32(d + 28);
    const std::uint64_t addressOfNames = le32(d + 32);
    const std::uint64_t addressOfNameOrdinals = le32(d + 36);

    std::uint64_t entriesLeft = exportEntryBudget(image.fileSize());
    // Room for the rows up front (growing a vector of tens of thousands of rows costs more
    // than walking them), within what the ordinals can number and what the file can hold.
    listing.rows.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>({numberOfNames, kMaxReservedExportRows, image.fileSize() / 4})));
    std::uint64_t nameBytesLeft = exportNameBytesBudget(image.fileSize());
    // Grows with what is really there, never with what NumberOfNames claims.
    for (std::uint64_t i = 0; i < numberOfNames; ++i) {
        if (entriesLeft-- == 0) {
            listing.truncated = true;
            break;
        }
        const auto nameRva = vi.le(addressOfNames + 4 * i, 4);
        const auto index = vi.le(addressOfNameOrdinals + 2 * i, 2);
        if (!nameRva || !index)
            break; // the name or ordinal table ends where the file's bytes end
        const auto functionRva = vi.le(addressOfFunctions + 4 * *index, 4).value_or(0);

        std::string name = vi.string(*nameRva, static_cast<std::size_t>(nameBytesLeft) + 1);
        if (name.size() > nameBytesLeft) {
            listing.truncated = true;
            break;
        }
        nameBytesLeft -= name.size();

        ExportRow row;
        row.ordinal = std::uint64_t{base} + *index;
        row.functionRva = static_cast<std::uint32_t>(functionRva);
        row.nameRva = static_cast<std::uint32_t>(*nameRva);
        row.name = std::move(name);
        listing.rows.push_back(std::move(row));
    }
    return listing;
}

std::string ordinalText(const ExportRow& row)
{
    return hexUpper(row.ordinal, 4);
}
std::string functionRvaText(const ExportRow& row)
{
    return hexUpper(row.functionRva, 8);
}
std::string nameRvaText(const ExportRow& row)
{
    return hexUpper(row.nameRva, 8);
}

ExportListing listExports(const PeImage& image)
{
    return listExports(image, VirtualImage(image));
}

} // namespace twinscope::pe
