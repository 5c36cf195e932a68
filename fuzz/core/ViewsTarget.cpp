// One input as one file: loaded, then every row of every view walked and made text, as the
// window and `twinscope-cli info` show them, with its build noise and the meaning of its bytes.
#include <algorithm>
#include <span>
#include <string>
#include <variant>

#include "FuzzTargets.h"
#include "core/pe/AddressTranslation.h"
#include "core/pe/ExportListing.h"
#include "core/pe/HeaderFields.h"
#include "core/pe/ImportListing.h"
#include "core/pe/InfoPanel.h"
#include "core/pe/NameText.h"
#include "core/pe/NoiseRanges.h"
#include "core/pe/OffsetMeaning.h"
#include "core/pe/PeImage.h"
#include "core/pe/RowMarks.h"
#include "core/pe/SectionRows.h"
#include "core/pe/Symbols.h"
#include "core/pe/VirtualImage.h"

namespace twinscope::fuzz {

namespace {

using namespace twinscope::pe;

// True for an empty vector too, so a file with no rows of some kind passes the self comparison.
bool noneMarked(const std::vector<bool>& marks)
{
    return std::none_of(marks.begin(), marks.end(), [](bool m) { return m; });
}

// A file compared with itself differs nowhere.
void checkNothingMarkedAgainstItself(const std::vector<HeaderFieldRow>& fields,
                                     const std::vector<SectionRow>& sections,
                                     const ImportListing& imports, const ExportListing& exports)
{
    // The same rows go in on both sides, and the result is a pair with the marks for each side.
    // Any mark therefore comes from the comparison itself, whatever the input held.
    const auto f = headerFieldDifferences(fields, fields);
    check(noneMarked(f.first) && noneMarked(f.second), "a header field differs from itself");
    const auto s = sectionCellDifferences(sections, sections);
    // Section marks are kept per cell, one group for each row, so they need a nested walk where
    // the other listings hand over one flat vector.
    for (const auto& row : s.first)
        check(std::none_of(row.begin(), row.end(), [](bool m) { return m; }),
              "a section cell differs from itself");
    const auto i = importDifferences(imports.rows, imports.rows);
    check(noneMarked(i.first) && noneMarked(i.second), "an import differs from itself");
    const auto e = exportDifferences(exports.rows, exports.rows);
    check(noneMarked(e.first) && noneMarked(e.second), "an export differs from itself");
}

} // namespace

int viewsOneInput(const std::uint8_t* data, std::size_t size)
{
    auto result = parseImage(FileBytes::fromMemory(std::span(data, size)));
    // An input the loader refuses is a normal outcome and ends here. Not every error has a
    // message, so the result is tested before its text is used.
    if (const auto* error = std::get_if<LoadError>(&result)) {
        if (const auto message = loadErrorMessage(*error))
            sink(message->text);
        return 0;
    }
    // A reference into result, which must stay alive and unchanged for as long as image is used.
    // The get cannot throw, since the error case has already returned.
    const PeImage& image = std::get<PeImage>(result);

    InfoPanel panel;
    panel.fill(image);
    // The cast relies on the InfoValue enumerators running from 0 to kInfoValueCount - 1 without
    // gaps.
    for (std::size_t v = 0; v < kInfoValueCount; ++v)
        sink(panel[static_cast<InfoValue>(v)].text);
    const auto panelMarks = markInfoDifferences(panel, panel);
    check(std::none_of(panelMarks.begin(), panelMarks.end(), [](bool m) { return m; }),
          "a summary value differs from itself");

    const auto fields = headerFieldRows(image);
    for (const auto& row : fields)
        sink(row.name + row.offset + row.dump + row.data);

    const auto sections = sectionRows(image.sections);
    check(sections.size() == image.sections.count(), "a section has no row");
    for (const auto& row : sections)
        sink(shownName(row.name) + row.virtualAddress + row.virtualSize + row.pointerToRawData +
             row.sizeOfRawData + row.characteristics);

    // One mapped layout serves both the import and the export listing.
    const VirtualImage layout(image);
    const auto imports = listImports(image, layout);
    for (const auto& row : imports.rows)
        sink(shownName(row.name) + row.thunk);
    const auto exports = listExports(image, layout);
    for (const auto& row : exports.rows)
        sink(shownName(row.name) + ordinalText(row) + functionRvaText(row) + nameRvaText(row));

    checkNothingMarkedAgainstItself(fields, sections, imports, exports);

    // A range may end exactly at the end of the file but not past it, and an empty one fails.
    for (const auto& noise : noiseRanges(image))
        check(noise.size != 0 && noise.end() <= size, "a noise range leaves the file");
    const OffsetMeanings meanings(image);

    // The names (exports and the COFF symbol table): one per address, in order, each holding
    // at least its own first byte, each name within what the file holds.
    const SymbolTable& names = symbolsOf(image);
    std::uint64_t nameBytes = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const SymbolTable::Entry& e = names.entries()[i];
        // The test for i == 0 comes first so that entry i - 1 exists. Strict less-than rejects
        // equal addresses as well as descending ones.
        check(i == 0 || names.entries()[i - 1].rva < e.rva, "names out of order or twice at one address");
        // The end is exclusive, so a one-byte name has end == rva + 1. At 0xFFFFFFFF no 32-bit end
        // can lie above the start, hence the exception.
        check(e.end > e.rva || e.rva == 0xFFFFFFFFu, "a name that holds nothing");
        nameBytes += e.nameLength;
        // Every 64th name is looked up by the middle of its range: 0x1000 to 0x1010 asks for
        // 0x1008. Halving the difference rather than the sum avoids overflow near the top of the
        // address space.
        if (i % 64 == 0)
            sink(names.placeText(e.rva + (e.end - e.rva) / 2));
    }
    check(nameBytes <= 2 * size + (std::uint64_t{1} << 20), "names longer than the file could hold");

    // Address translation both ways, and the meaning, at up to 4,096 offsets over the file.
    const std::uint64_t stride = std::max<std::uint64_t>(61, size / 4096);
    // Below 61 * 4,096 = 249,856 bytes the stride stays 61, so a 1,000-byte file is probed at 0,
    // 61, ... 976, which is 17 offsets. An empty file is not probed.
    for (std::uint64_t off = 0; off < size; off += stride) {
        sink(meanings.at(off).text);
        // The section is kept because the way back from the shown address takes it as well.
        const auto section = sectionForOffset(image, FileOffset{off});
        const auto shown = displayAddress(image, offsetToRva(image, FileOffset{off}));
        (void)displayAddressToOffset(image, shown, section);
        (void)inHeaderRegion(image, FileOffset{off});
        // An offset outside every section is no failure; only a section that was found has to hold
        // it.
        if (const auto index = image.sections.findByOffset(FileOffset{off}))
            check(image.sections[*index].holdsOffset(FileOffset{off}),
                  "the section found for an offset does not hold it");
    }
    return 0;
}

} // namespace twinscope::fuzz
