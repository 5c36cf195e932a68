#include "core/pe/CoffSymbols.h"

#include <algorithm>

#include "core/pe/PeImage.h"

namespace twinscope::pe {

namespace {

constexpr std::uint8_t kClassExternal = 2;
constexpr std::uint8_t kClassStatic = 3;
constexpr std::uint16_t kDerivedFunction = 2; // the type's high nibble: DTYPE_FUNCTION

} // namespace

bool hasCoffSymbols(const PeImage& image)
{
    const std::uint64_t at = image.copyU32(hdr::PointerToSymbolTable);
    return at != 0 && image.copyU32(hdr::NumberOfSymbols) != 0 && at < image.fileSize();
}

SymbolSource coffSource(const PeImage& image)
{
    SymbolSource s;
    s.kind = SymbolSource::Kind::Coff;
    s.count = image.copyU32(hdr::NumberOfSymbols);
    const std::uint64_t at = image.copyU32(hdr::PointerToSymbolTable);
    s.truncated = at + s.count * kCoffSymbolSize > image.fileSize();
    return s;
}

CoffSymbolsRead readCoffSymbols(const PeImage& image)
{
    CoffSymbolsRead out;
    out.declared = image.copyU32(hdr::NumberOfSymbols);
    if (!hasCoffSymbols(image))
        return out;
    const std::uint64_t at = image.copyU32(hdr::PointerToSymbolTable);
    const std::uint64_t fits = (image.fileSize() - at) / kCoffSymbolSize;
    std::uint64_t count = std::min(out.declared, fits);
    if (count > kMaxCoffSymbols)
        count = kMaxCoffSymbols;
    out.truncated = count < out.declared;
    const auto table = image.file->view(at, count * kCoffSymbolSize);

    // The string table follows the symbols: its size (itself included), then the names. One
    // whose size runs past the file's end is no string table (the count that placed it was
    // wrong, or the file was cut short): its names are not read, rather than misread.
    const std::uint64_t stringsAt = at + out.declared * kCoffSymbolSize;
    std::span<const std::uint8_t> strings;
    if (!out.truncated && stringsAt + 4 <= image.fileSize()) {
        const std::uint64_t declared = le32(image.file->view(stringsAt, 4).data());
        if (declared >= 4 && declared <= image.fileSize() - stringsAt)
            strings = image.file->view(stringsAt, declared);
        else
            out.truncated = true;
    }

    const SectionTable& sections = image.sections;
    out.places.reserve(static_cast<std::size_t>(count / 2));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* s = table.data() + i * kCoffSymbolSize;
        const std::uint8_t aux = s[17];
        const std::uint8_t storage = s[16];
        const std::uint16_t type = le16(s + 14);
        const std::uint16_t section = le16(s + 12); // 0: undefined; 0xFFFF, 0xFFFE: absolute, debug
        const std::uint32_t value = le32(s + 8);
        i += aux; // auxiliary records belong to the symbol before them
        if (storage != kClassExternal && storage != kClassStatic)
            continue;
        if (section == 0 || section > sections.count())
            continue;
        // A static symbol with a section-definition record is the section's own name.
        if (storage == kClassStatic && aux != 0 && ((type >> 4) & 3) != kDerivedFunction)
            continue;

        std::string_view name;
        if (le32(s) != 0) {
            const auto* end = std::find(s, s + 8, std::uint8_t{0});
            name = {reinterpret_cast<const char*>(s), static_cast<std::size_t>(end - s)};
        } else {
            const std::uint64_t offset = le32(s + 4);
            if (offset < 4 || offset >= strings.size()) {
                if (offset >= 4)
                    out.truncated = true;
                continue;
            }
            const auto* begin = strings.data() + offset;
            const auto* limit =
                begin + std::min<std::uint64_t>(strings.size() - offset, kMaxSymbolNameLength);
            const auto* end = std::find(begin, limit, std::uint8_t{0});
            name = {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
        }
        if (name.empty() || name[0] == '.')
            continue; // section and debug names (.text, .bss, .rdata$zzz, .debug_info)

        const SectionEntry& e = sections[section - 1u];
        const std::uint64_t rva = std::uint64_t{e.virtualAddress} + value;
        if (rva > 0xFFFFFFFFu)
            continue;
        const bool function = ((type >> 4) & 3) == kDerivedFunction || e.code;
        out.places.push_back({static_cast<std::uint32_t>(rva), 0,
                              function ? SymbolKind::Function : SymbolKind::Data, SymbolRank::Coff,
                              name});
    }
    return out;
}

} // namespace twinscope::pe
