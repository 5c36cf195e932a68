/*
 * Turns a PE file's import directory into the flat rows of a listing: a DLL row, then a row for
 * each function it imports. The walk takes 20-byte descriptors from the import directory's RVA and
 * follows each one to its thunk array and on to the names. All reads go through a VirtualImage,
 * since the structures are addressed by RVA. Two budgets derived from the file size, one for
 * entries and one for name bytes, are shared by the whole walk; running out of either ends it and
 * marks the listing truncated, keeping the rows made so far.
 */
#include "core/pe/ImportListing.h"

#include <optional>

#include "core/pe/ByteReader.h"
#include "core/pe/HexText.h"
#include "core/pe/PeLimits.h"
#include "core/pe/VirtualImage.h"

namespace twinscope::pe {

namespace {

constexpr unsigned kImportDirectory = 1;
constexpr std::uint64_t kDescriptorSize = 20;


// DLL names are shown upper-cased; only ASCII letters change, whatever the locale.
std::string upperAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

} // namespace

// Decimal without padding, so 9 gives "Ordinal 9".
std::string importOrdinalText(std::uint16_t ordinal)
{
    return "Ordinal " + std::to_string(ordinal);
}

ImportListing listImports(const PeImage& image, const VirtualImage& vi)
{
    ImportListing listing;
    const std::uint32_t directory = image.directoryRva(kImportDirectory);
    if (directory == 0)
        return listing;

    const bool pe32 = image.arch == Arch::Pe32;
    const unsigned entrySize = pe32 ? 4 : 8;
    std::uint64_t entriesLeft = importEntryBudget(image.fileSize());
    std::uint64_t nameBytesLeft = importNameBytesBudget(image.fileSize());
    // Charged before each descriptor and each thunk is read, terminators included: one DLL with
    // two functions costs five, the descriptor, two thunks, the zero thunk and the closing
    // descriptor.
    auto spend = [&] {
        if (entriesLeft == 0) {
            listing.truncated = true;
            return false;
        }
        --entriesLeft;
        return true;
    };
    // A name within what is left of the budget, or nothing once the budget is spent.
    auto name = [&](std::uint64_t rva) -> std::optional<std::string> {
        std::string s = vi.string(rva, kMaxImportNameLength);
        // A name that does not fit is dropped rather than cut, and both callers then end the whole
        // walk.
        if (s.size() > nameBytesLeft) {
            listing.truncated = true;
            return std::nullopt;
        }
        nameBytesLeft -= s.size();
        return s;
    };

    for (std::uint64_t at = directory;; at += kDescriptorSize) {
        if (!spend())
            break;
        std::uint8_t d[kDescriptorSize];
        if (vi.read(at, d) == 0)
            break; // no file byte backs this descriptor: the list ends
        const std::uint32_t originalFirstThunk = le32(d);
        const std::uint32_t timeDateStamp = le32(d + 4);
        const std::uint32_t nameRva = le32(d + 12);
        const std::uint32_t firstThunk = le32(d + 16);
        // A zero FirstThunk alone marks the end of the list; the other fields are not looked at.
        if (firstThunk == 0)
            break;

        auto dllName = name(nameRva);
        if (!dllName)
            break;
        ImportRow dll;
        dll.level = 0;
        dll.expanded = true;
        dll.name = upperAscii(std::move(*dllName));
        dll.greyBackground = !pe32;
        // Pushed before its functions are walked, so a walk that runs out of budget midway still
        // shows the DLL.
        listing.rows.push_back(std::move(dll));

        // A bound import's FirstThunk holds resolved addresses; its names are in the
        // original thunk array.
        const std::uint64_t thunks = timeDateStamp != 0 ? originalFirstThunk : firstThunk;
        for (std::uint64_t t = thunks;; t += entrySize) {
            if (!spend())
                return listing;
            const auto entry = vi.le(t, entrySize);
            if (!entry)
                break;
            const auto low = static_cast<std::uint32_t>(*entry);
            if (low == 0)
                break;
            // The top bit of the entry marks an import by ordinal: bit 31 in PE32, bit 63 in
            // PE32+. PE32 entry 0x80000009 therefore becomes "Ordinal 9".
            const bool byOrdinal = pe32 ? (*entry >> 31) & 1 : (*entry >> 63) & 1;

            ImportRow fn;
            fn.level = 1;
            fn.expanded = false;
            if (byOrdinal) {
                fn.ordinal = static_cast<std::uint16_t>(low & 0xFFFF);
                fn.name = importOrdinalText(*fn.ordinal);
            } else {
                // The hint/name record: a 2-byte hint, then the name.
                auto fnName = name(std::uint64_t{low} + 2);
                if (!fnName)
                    return listing;
                fn.name = std::move(*fnName);
            }
            if (pe32) {
                fn.thunk = byOrdinal ? "    -" : ":" + hexUpper(low, 8);
            } else {
                if (fn.name.empty()) // a name import without a name shows its thunk instead
                    fn.name = hexUpper(low, 8);
                // Only the low 32 bits are shown, padded to 16 digits, so the ordinal flag in bit
                // 63 does not appear: ordinal 9 reads ":0000000000000009".
                fn.thunk = ":" + hexUpper(low, 16);
            }
            listing.rows.push_back(std::move(fn));
        }
    }
    return listing;
}

// The temporary layout lives until the call returns, which is enough because the rows own their
// strings.
ImportListing listImports(const PeImage& image)
{
    return listImports(image, VirtualImage(image));
}

} // namespace twinscope::pe
