#include "core/changes/SectionBytes.h"

#include <algorithm>
#include <map>

#include "core/changes/ChangeLimits.h"

namespace twinscope::changes {

bool isDebugSection(const std::string& name)
{
    return name.starts_with(".debug") || name.starts_with(".zdebug");
}

std::vector<SectionBytes> sectionBytes(const pe::PeImage& image)
{
    std::vector<SectionBytes> out;
    // Only the sections' own bytes are read (and held) from the file.
    const auto file = image.file->lazyBytes();
    const auto entries = image.sections.entries();
    // Sections may map the same file bytes many times over: past a multiple of the file's
    // size, further sections are taken as holding nothing.
    std::uint64_t budget = kSectionBytesPerFileByte * file.size() + kSectionBytesSlack;
    // Go's linker keeps the COFF symbol table in a section of its own (".symtab"): names, which
    // move with the code, as debug information does.
    const std::uint64_t symbols = image.copyU32(pe::hdr::PointerToSymbolTable);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const pe::SectionEntry& e = entries[i];
        std::uint64_t size = e.virtualSize != 0 ? std::min(e.virtualSize, e.sizeOfRawData) : e.sizeOfRawData;
        if (e.pointerToRawData >= file.size())
            size = 0;
        else
            size = std::min<std::uint64_t>(size, file.size() - e.pointerToRawData);
        // Bytes past SizeOfImage are never loaded: they are no part of the program.
        size = std::min<std::uint64_t>(size, e.virtualAddress < image.sizeOfImage() ? image.sizeOfImage() - e.virtualAddress : 0);
        size = std::min(size, budget);
        budget -= size;
        SectionBytes s;
        s.index = i;
        s.name = e.name();
        s.rva = e.virtualAddress;
        s.virtualSize = std::max(e.virtualSize, static_cast<std::uint32_t>(size));
        if (size != 0)
            s.bytes = image.file->view(e.pointerToRawData, size);
        s.code = (e.characteristics & 0x20000000u) != 0 || (e.characteristics & 0x20u) != 0;
        s.debug = isDebugSection(s.name) ||
                  (symbols != 0 && symbols >= e.pointerToRawData && symbols - e.pointerToRawData < e.sizeOfRawData);
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<std::pair<std::size_t, std::size_t>> pairSections(const std::vector<SectionBytes>& a,
                                                              const std::vector<SectionBytes>& b)
{
    std::map<std::string, std::vector<std::size_t>> byName;
    for (std::size_t j = 0; j < b.size(); ++j)
        byName[b[j].name].push_back(j);
    std::map<std::string, std::size_t> taken;
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto it = byName.find(a[i].name);
        if (it == byName.end())
            continue;
        std::size_t& k = taken[a[i].name];
        if (k < it->second.size())
            pairs.emplace_back(i, it->second[k++]);
    }
    return pairs;
}

std::uint32_t pageExtent(const pe::PeImage& image, const SectionBytes& s)
{
    const std::uint32_t align = image.sectionAlignment();
    if (align < 0x200 || align > 0x10000 || (align & (align - 1)) != 0)
        return s.virtualSize;
    const std::uint64_t rounded = (std::uint64_t{s.virtualSize} + align - 1) / align * align;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(rounded, 0xFFFFFFFFu - s.rva));
}

} // namespace twinscope::changes
