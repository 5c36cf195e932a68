#include "core/pe/PeImage.h"

#include "core/pe/CoffSymbols.h"
#include "core/pe/ProgramDatabase.h"

#include <algorithm>

namespace twinscope::pe {

namespace {
constexpr std::uint64_t kLfanewOffset = 60;
constexpr std::uint32_t kPeSignature = 0x00004550; // "PE\0\0"
constexpr std::uint16_t kMzSignature = 0x5A4D;     // "MZ"
} // namespace

const char* archName(Arch arch) { return arch == Arch::Pe32 ? "x32" : "x64"; }

// `at` counts from the file header, not the file's start, and goes unchecked: at + 4 must stay
// within the array's 252 bytes.
std::uint32_t PeImage::copyU32(std::size_t at) const
{
    return le32(headerCopy.data() + at);
}

std::uint16_t PeImage::copyU16(std::size_t at) const
{
    return le16(headerCopy.data() + at);
}

std::uint32_t PeImage::directoryRva(unsigned index) const
{
    const std::size_t base =
        arch == Arch::Pe32 ? hdr::DataDirectoriesPe32 : hdr::DataDirectoriesPe32Plus;
    return index < 15 ? copyU32(base + std::size_t{8} * index) : 0;
}

std::uint32_t PeImage::directorySize(unsigned index) const
{
    const std::size_t base =
        arch == Arch::Pe32 ? hdr::DataDirectoriesPe32 : hdr::DataDirectoriesPe32Plus;
    // Index 14 is the last that fits: in PE32 its size lies at 116 + 112 + 4 = 232 and ends at
    // 236, the end of that layout's copy.
    return index < 15 ? copyU32(base + std::size_t{8} * index + 4) : 0;
}

LoadResult parseImage(std::shared_ptr<const FileBytes> file, std::string path)
{
    if (!file || file->size() == 0)
        return LoadError::Empty;
    const ByteReader in(*file);
    if (in.u16(0) != kMzSignature)
        return LoadError::NotPe;

    // e_lfanew may itself run past the end of a tiny file; the loader reads zeros there.
    const std::uint64_t lfanew = in.leOrZero(kLfanewOffset, 4);
    if (in.u32(lfanew) != kPeSignature)
        return LoadError::NotPe;

    PeImage image;
    image.file = std::move(file);
    image.path = std::move(path);
    image.ntHeaders = lfanew;
    const std::uint64_t h = image.fileHeader();
    const auto magic = static_cast<std::uint16_t>(in.leOrZero(h + hdr::Magic, 2));
    if (magic == kMagicPe32)
        image.arch = Arch::Pe32;
    else if (magic == kMagicPe32Plus)
        image.arch = Arch::Pe32Plus;
    else
        return LoadError::NotPe;

    const auto present = in.clipped(h, image.headerCopySize());
    std::copy(present.begin(), present.end(), image.headerCopy.begin());

    image.addressOfEntryPoint = image.copyU32(hdr::AddressOfEntryPoint);
    image.sizeOfCode = image.copyU32(hdr::SizeOfCode);
    image.baseOfCode = image.copyU32(hdr::BaseOfCode);
    if (image.arch == Arch::Pe32)
        image.imageBase = image.copyU32(hdr::ImageBasePe32);
    else
        image.imageBase = std::uint64_t{image.copyU32(hdr::ImageBasePe32Plus)} |
                          std::uint64_t{image.copyU32(hdr::ImageBasePe32Plus + 4)} << 32;

    // The section table follows the optional header of the size the file declares.
    image.sections = SectionTable::read(in, h + 20 + image.sizeOfOptionalHeader(),
                                        image.numberOfSections());
    image.sections.resolveLongNames(in, image.copyU32(hdr::PointerToSymbolTable),
                                    image.copyU32(hdr::NumberOfSymbols));
    std::vector<SymbolSource> sources;
    if (hasCoffSymbols(image))
        sources.push_back(coffSource(image));
    image.symbols = std::make_shared<const Symbols>(std::move(sources), nullptr);
    return image;
}

std::uint64_t rawDataPastEnd(const PeImage& image)
{
    std::uint64_t end = 0;
    // The sum is taken in 64 bits: 0xFFFFFE00 + 0x400 gives 0x100000200 instead of wrapping to
    // 0x200.
    for (const SectionEntry& e : image.sections.entries())
        if (e.sizeOfRawData != 0)
            end = std::max(end, std::uint64_t{e.pointerToRawData} + e.sizeOfRawData);
    return end > image.fileSize() ? end - image.fileSize() : 0;
}

LoadResult loadImage(const std::string& path)
{
    auto read = readFileBytes(path);
    if (auto* error = std::get_if<ReadError>(&read))
        return *error == ReadError::Empty ? LoadError::Empty : LoadError::CannotOpen;
    LoadResult result = parseImage(std::get<std::shared_ptr<const FileBytes>>(std::move(read)), path);
    if (auto* image = std::get_if<PeImage>(&result))
        attachSymbols(*image);
    return result;
}

std::optional<UserMessage> loadErrorMessage(LoadError error)
{
    switch (error) {
    case LoadError::CannotOpen:
        return UserMessage{"Attention", kCannotOpenText, MessageIcon::Warning};
    case LoadError::NotPe:
        return UserMessage{"Attention", kNotPeText, MessageIcon::Warning};
    case LoadError::Empty:
        break;
    }
    return std::nullopt;
}

} // namespace twinscope::pe
