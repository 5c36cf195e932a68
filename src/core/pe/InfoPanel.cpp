/*
 * Holds the text behind a file's summary panel: captions and keys for the value labels, the
 * formatted values and the note for a file cut short. Filling a panel formats the header values in
 * the layout of the file's architecture and switches the visibility of the pairs that only one
 * layout uses. Two filled panels are then compared text by text to decide which labels turn red.
 */
#include "core/pe/InfoPanel.h"

#include "core/pe/HexText.h"

namespace twinscope::pe {

const char* infoCaption(InfoValue value)
{
    switch (value) {
    case InfoValue::BaseOfCode: return "Base Of Code:";
    case InfoValue::BaseOfData: return "Base Of Data:";
    case InfoValue::ImageBase64: return "Image Base:";
    case InfoValue::EntryPoint: return "Entry Point:";
    case InfoValue::SizeOfCode: return "Size Of Code:";
    case InfoValue::ImageBase: return "Image Base:";
    case InfoValue::FileSize: return "File Size:";
    }
    // Reached only by a value outside the enumeration; having no default case lets a compiler warn
    // when a new enumerator is not handled.
    return "";
}

const char* infoKey(InfoValue value)
{
    switch (value) {
    case InfoValue::BaseOfCode:
        return "baseOfCode";
    case InfoValue::BaseOfData:
        return "baseOfData";
    // The panel shows one of the two image base labels, by the file's architecture.
    case InfoValue::ImageBase64:
    case InfoValue::ImageBase:
        return "imageBase";
    case InfoValue::EntryPoint:
        return "entryPoint";
    case InfoValue::SizeOfCode:
        return "sizeOfCode";
    case InfoValue::FileSize:
        return "fileSize";
    }
    return "";
}

namespace {

// "0x1234 (4660) bytes"
std::string byteCount(std::uint64_t n)
{
    // One digit is the minimum, so the hex part has no leading zeros. A count of 1 gives "0x1 (1)
    // byte".
    return "0x" + hexUpper(n, 1) + " (" + std::to_string(n) + (n == 1 ? ") byte" : ") bytes");
}

} // namespace

std::string cutShortText(std::uint64_t bytesPast)
{
    if (bytesPast == 0)
        return {};
    return "Cut short: the sections' raw data runs " + byteCount(bytesPast) +
           " past the end of the file";
}

std::string cutShortLabel(std::uint64_t bytesPast)
{
    return bytesPast == 0 ? std::string() : "Cut short by " + byteCount(bytesPast);
}

InfoPanel::InfoPanel()
{
    // The overlay pair is hidden from creation; the others show their (empty) text.
    for (auto& p : pairs_)
        p.visible = true;
    pairs_[static_cast<std::size_t>(InfoValue::ImageBase64)].visible = false;
}

// Can be called again for another file: the values of the new layout are overwritten, while a
// hidden pair keeps its old text. After a PE32 file is replaced by a PE32+ one, the old Base Of
// Data text is still there for markInfoDifferences to compare.
void InfoPanel::fill(const PeImage& image)
{
    auto set = [this](InfoValue v, std::string text) {
        auto& p = pairs_[static_cast<std::size_t>(v)];
        p.text = std::move(text);
        p.visible = true;
    };
    auto hide = [this](InfoValue v) { pairs_[static_cast<std::size_t>(v)].visible = false; };

    set(InfoValue::BaseOfCode, hexUpper(image.baseOfCode, 8));
    set(InfoValue::SizeOfCode, hexUpper(image.sizeOfCode, 8));
    set(InfoValue::FileSize, hexUpper(image.fileSize(), 8));
    // Entry points are virtual addresses here and RVAs in the other branch: base 0x400000 with
    // entry 0x1000 shows 00401000 for PE32, but 00001000 for PE32+.
    if (image.arch == Arch::Pe32) {
        hide(InfoValue::ImageBase64);
        set(InfoValue::BaseOfData, hexUpper(image.baseOfData(), 8));
        set(InfoValue::ImageBase, hexUpper(image.imageBase, 8));
        // A PE32 file shows its entry point as a virtual address. The sum of two 32-bit
        // values can pass 0xFFFFFFFF; it is then shown with all its digits, not cut.
        set(InfoValue::EntryPoint, hexUpper(image.imageBase + image.addressOfEntryPoint, 8));
    } else {
        hide(InfoValue::BaseOfData);
        hide(InfoValue::ImageBase);
        set(InfoValue::ImageBase64, hexUpper(image.imageBase, 16));
        set(InfoValue::EntryPoint, hexUpper(image.addressOfEntryPoint, 8));
    }
    // Assigned on every fill, so the note of a previous file does not linger.
    cutShortBy_ = rawDataPastEnd(image);
}

std::array<bool, kInfoValueCount> markInfoDifferences(const InfoPanel& first,
                                                      const InfoPanel& second)
{
    std::array<bool, kInfoValueCount> red{};
    // The index is cast straight to InfoValue, which needs the enumerators to run from 0 without
    // gaps and kInfoValueCount to match them.
    for (std::size_t i = 0; i < kInfoValueCount; ++i) {
        const auto v = static_cast<InfoValue>(i);
        // Visibility plays no part, only the text does.
        red[i] = isComparedInfoValue(v) && first[v].text != second[v].text;
    }
    return red;
}

} // namespace twinscope::pe
