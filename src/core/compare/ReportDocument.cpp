#include "core/compare/ReportDocument.h"

#include "core/compare/DifferenceListing.h"
#include "core/pe/HexText.h"
#include "core/pe/InfoPanel.h"
#include "core/pe/NameText.h"
#include "core/pe/RowMarks.h"

namespace twinscope::compare {

namespace {

const char* summaryKey(pe::InfoValue value)
{
    switch (value) {
    case pe::InfoValue::BaseOfCode:
        return "baseOfCode";
    case pe::InfoValue::BaseOfData:
        return "baseOfData";
    // The panel shows one of the two image base labels, by the file's architecture.
    case pe::InfoValue::ImageBase64:
    case pe::InfoValue::ImageBase:
        return "imageBase";
    case pe::InfoValue::EntryPoint:
        return "entryPoint";
    case pe::InfoValue::SizeOfCode:
        return "sizeOfCode";
    case pe::InfoValue::FileSize:
        return "fileSize";
    }
    return "";
}

std::vector<ReportSummaryValue> summaryOf(const pe::InfoPanel& panel,
                                          const std::array<bool, pe::kInfoValueCount>& marks)
{
    std::vector<ReportSummaryValue> values;
    for (std::size_t i = 0; i < pe::kInfoValueCount; ++i) {
        const auto v = static_cast<pe::InfoValue>(i);
        if (!panel[v].visible)
            continue;
        std::string caption = pe::infoCaption(v);
        if (!caption.empty() && caption.back() == ':')
            caption.pop_back();
        values.push_back({summaryKey(v), std::move(caption), panel[v].text, marks[i]});
    }
    return values;
}

ReportSide sideOf(const pe::PeImage& image, const SideView& view, const std::string& label,
                  const pe::OffsetMeanings& meanings)
{
    ReportSide side;
    side.difference = view.difference;
    side.label = pe::latin1ToUtf8(label);
    side.sectionName = pe::latin1ToUtf8(view.sectionName);
    side.meaning = meanings.at(view.difference).text;
    side.rows.reserve(view.rows.size());
    for (const ListingRow& r : view.rows) {
        ReportRow row;
        row.blank = r.blank;
        row.highlight = r.highlight;
        if (!r.blank) {
            row.offset = r.offset;
            row.va = fullAddress(image, r.offset, view.section);
            row.bytes = r.bytes;
            row.text = r.text;
        }
        side.rows.push_back(std::move(row));
    }
    return side;
}

} // namespace

const char* defaultReportName(ReportFormat format)
{
    switch (format) {
    case ReportFormat::Json:
        return "Twinscope.json";
    case ReportFormat::Html:
        return "Twinscope.html";
    case ReportFormat::Text:
        break;
    }
    return kDefaultReportName;
}

std::uint64_t fullAddress(const pe::PeImage& image, std::uint64_t offset,
                          pe::CurrentSection section)
{
    // Modulo 2^64, as the window's own translation: whatever the section's fields hold.
    return image.imageBase + offset - section.pointerToRawData + section.virtualAddress;
}

std::string fullAddressText(pe::Arch arch, std::uint64_t address)
{
    return pe::hexUpper(address, arch == pe::Arch::Pe32 ? 8 : 16);
}

ReportHead reportHead(const pe::PeImage& first, const pe::PeImage& second)
{
    ReportHead head;
    const pe::PeImage* images[2] = {&first, &second};
    pe::InfoPanel panels[2];
    std::vector<pe::SectionRow> rows[2];
    for (int k = 0; k < 2; ++k) {
        panels[k].fill(*images[k]);
        rows[k] = pe::sectionRows(images[k]->sections);
    }
    const auto infoMarks = pe::markInfoDifferences(panels[0], panels[1]);
    const auto cellMarks = pe::sectionCellDifferences(rows[0], rows[1]);
    for (int k = 0; k < 2; ++k) {
        ReportFile& f = head.files[k];
        f.path = images[k]->path;
        f.fileName = fileNamePart(images[k]->path);
        f.arch = images[k]->arch;
        f.fileSize = images[k]->fileSize();
        f.summary = summaryOf(panels[k], infoMarks);
        for (pe::SectionRow& row : rows[k])
            row.name = pe::latin1ToUtf8(row.name);
        f.sections = std::move(rows[k]);
        f.sectionMarks = k == 0 ? cellMarks.first : cellMarks.second;
    }
    return head;
}

ReportBuild buildStructuredReport(const pe::PeImage& first, const pe::PeImage& second,
                                  const InstructionFormatter& formatter,
                                  const pe::OffsetMeanings& meanings1,
                                  const pe::OffsetMeanings& meanings2, const ReportExtent& extent,
                                  std::uint64_t maxBlocks, bool countAll, ReportWriter& writer)
{
    ReportBuild out;
    ReportHead head = reportHead(first, second);
    head.start1 = extent.position1;
    head.start2 = extent.position2;
    head.size = extent.count > 0 ? static_cast<std::uint64_t>(extent.count) : 0;
    head.headerExcluded = extent.excludeHeader;
    head.noiseIgnored = extent.noise != nullptr;
    writer.head(head);

    // The first step skips the header bytes as the text report does; the end of the pass
    // forgets that it did, so it is worked out here.
    out.headerSkipped = extent.excludeHeader && headerSkip(first, second, extent.count) != 0;
    // A pass of its own: the steps leave the session's cursor and history alone.
    CompareState state;
    std::uint64_t position1 = extent.position1, position2 = extent.position2;
    std::int64_t count = extent.count;
    for (;;) {
        if (extent.progress != nullptr)
            extent.progress->within(position1 - extent.position1, head.size);
        const DifferenceView view =
            findNextDifference(first, second, formatter, state, position1, position2, count,
                               extent.excludeHeader, extent.noise, true, extent.progress);
        if (extent.progress != nullptr && extent.progress->stopRequested()) {
            out.stopped = true;
            return out;
        }
        out.noiseHidden += view.noiseHidden;
        out.skippedBytesDiffer = out.skippedBytesDiffer || view.skippedBytesDiffer;
        if (!view.found)
            break;
        ++out.blocks;
        if (maxBlocks != 0 && out.blocks > maxBlocks && !out.abandoned) {
            out.abandoned = true; // nothing is to be kept: the caller drops what was written
            out.cursorAfter = state.cursor;
            if (!countAll)
                return out;
        }
        if (!out.abandoned) {
            ReportBlock block;
            block.index = out.blocks;
            block.sides[0] = sideOf(first, view.first, view.label1, meanings1);
            block.sides[1] = sideOf(second, view.second, view.label2, meanings2);
            writer.block(block);
        }
        // The pass ends where a step leaves the cursor idle or used up.
        if (state.cursor.remaining <= 0)
            break;
        if (state.cursor.position1 == view.first.difference) {
            // A listing of no rows leaves the cursor on its difference: the next step starts
            // one byte on, so that the walk always ends.
            ++state.cursor.position1;
            ++state.cursor.position2;
            --state.cursor.remaining;
        }
        position1 = state.cursor.position1;
        position2 = state.cursor.position2;
        count = state.cursor.remaining;
    }
    if (out.abandoned)
        return out;
    writer.tail({out.blocks, out.headerSkipped, out.skippedBytesDiffer, out.noiseHidden});
    out.cursorAfter = {};
    return out;
}

} // namespace twinscope::compare
