/*
 * Builds the structured form of a differences report: a head with both files' summaries and
 * section tables, then the blocks, then a tail of totals. buildStructuredReport sends the head
 * before the walk, then runs buildDifferencesReport, whose text goes into a SpoolSink and whose
 * kept rows go to BlockRows. BlockRows gathers one block between blockStart and blockEnd and
 * passes it on, so a single block is held at a time. The tail comes from the walk's result and
 * goes out last.
 */
#include "core/compare/ReportDocument.h"

#include <stdexcept>

#include "core/compare/DifferenceListing.h"
#include "core/compare/ReportText.h"
#include "core/compare/SpoolFile.h"
#include "core/pe/HexText.h"
#include "core/pe/InfoPanel.h"
#include "core/pe/NameText.h"
#include "core/pe/RowMarks.h"
#include "core/pe/Symbols.h"

namespace twinscope::compare {

namespace {

// Hidden values are left out of the result, so a value's place in it can differ from its place in
// the panel. `marks` is therefore read by the panel index, not by the size of the list so far.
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
        values.push_back({pe::infoKey(v), std::move(caption), panel[v].text, marks[i]});
    }
    return values;
}

// A report's text kept aside, read back only to tell whether a line repeats an earlier one: in
// a spool file, or in memory when none can be had or once it is full.
class SpoolSink : public ReportSink {
public:
    void write(std::string_view text) override
    {
        // A failed append falls through to the memory write below, so the text that did not fit in
        // the file is still kept, right after what the file held.
        if (file_ && !file_->append(text))
            moveToMemory();
        if (!file_)
            memory_.write(text);
    }
    bool readBack(std::uint64_t offset, std::size_t length, char* out) override
    {
        return file_ ? file_->readAt(offset, length, out) : memory_.readBack(offset, length, out);
    }

private:
    // The held text goes into memory first and from its start, so offsets that were valid in the
    // file mean the same bytes in memory. Dropping `file_` is what switches both write and
    // readBack over. If the file cannot be read the walk cannot go on telling repeated lines,
    // hence the exception.
    void moveToMemory()
    {
        std::string held(static_cast<std::size_t>(file_->size()), '\0');
        if (!file_->readAt(0, held.size(), held.data()))
            throw std::runtime_error("the report's working copy cannot be read back");
        file_.reset();
        memory_.write(held);
    }

    std::unique_ptr<SpoolFile> file_ = SpoolFile::open();
    StringSink memory_;
};

// The blocks of the text report's walk as the structured forms hold them: each side's
// differing byte, label and meaning, and the rows the text keeps for the block.
class BlockRows : public ReportRows {
public:
    BlockRows(const pe::PeImage& first, const pe::PeImage& second, const pe::OffsetMeanings& meanings1,
              const pe::OffsetMeanings& meanings2, ReportWriter& writer)
        : images_{&first, &second}, meanings_{&meanings1, &meanings2}, writer_(writer)
    {
    }

    void blockStart(std::uint64_t difference1, std::uint64_t difference2) override
    {
        // Clears the previous block's rows and names. The running number lives in `count_`,
        // outside the block, so it survives this and the first block gets 1.
        block_ = {};
        block_.index = ++count_;
        const std::uint64_t differences[2] = {difference1, difference2};
        ListingOrigin origins[2];
        for (int k = 0; k < 2; ++k)
            origins[k] = listingOrigin(*images_[k], differences[k], false);
        // One side in the header is enough to label both sides as header. `sectionName` is still
        // set for a side that lies in a section, so the two texts can differ there.
        const bool inHeader = origins[0].inHeader || origins[1].inHeader;
        for (int k = 0; k < 2; ++k) {
            ReportSide& side = block_.sides[k];
            side.difference = differences[k];
            if (origins[k].sectionIndex && !origins[k].inHeader)
                side.sectionName = pe::latin1ToUtf8(images_[k]->sections[*origins[k].sectionIndex].name());
            side.label = inHeader ? std::string(kPeHeaderLabel) : side.sectionName;
            side.meaning = meanings_[k]->at(differences[k]).text;
        }
    }
    void row(const Side& first, const Side& second) override
    {
        // Each call adds one row to both sides, a blank one where a side has no instruction. The
        // two lists thus stay equally long, and rows with the same index stand opposite each
        // other.
        const Side* sides[2] = {&first, &second};
        for (int k = 0; k < 2; ++k) {
            ReportRow r;
            r.highlight = true; // the text lists only rows whose bytes differ
            if (sides[k]->insn == nullptr) {
                r.blank = true;
            } else {
                r.offset = sides[k]->eip;
                r.va = sides[k]->va;
                r.bytes = sides[k]->insn->bytes;
                r.text = sides[k]->insn->text;
                // targetName takes an address relative to the image base. A target below the base
                // has no such address, and the unsigned subtraction would wrap to a huge one, so
                // it gets no comment.
                if (const auto target = sides[k]->insn->target; target && *target >= images_[k]->imageBase)
                    r.comment = pe::targetName(*images_[k], *target - images_[k]->imageBase);
            }
            block_.sides[k].rows.push_back(std::move(r));
        }
    }
    // The writer gets a reference to a block that the next blockStart overwrites, so it must copy
    // whatever it wants to keep.
    void blockEnd() override { writer_.block(block_); }

private:
    const pe::PeImage* images_[2];
    const pe::OffsetMeanings* meanings_[2];
    ReportWriter& writer_;
    ReportBlock block_;
    std::uint64_t count_ = 0;
};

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

// With image base 0x400000 and a section at raw 0x400 and virtual 0x1000, offset 0x450 gives
// 0x401050. With a 0/0 section the result is simply the base plus the offset.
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
    // Marking needs both files' panels and rows, so the loop above fills both sides before the
    // loop below builds either file's entry.
    const auto infoMarks = pe::markInfoDifferences(panels[0], panels[1]);
    const auto cellMarks = pe::sectionCellDifferences(rows[0], rows[1]);
    for (int k = 0; k < 2; ++k) {
        ReportFile& f = head.files[k];
        f.path = images[k]->path;
        f.fileName = fileNamePart(images[k]->path);
        f.arch = images[k]->arch;
        f.fileSize = images[k]->fileSize();
        f.summary = summaryOf(panels[k], infoMarks);
        // The names are converted only after the cells were compared, so the marks rest on the
        // names as sectionRows gave them. It must also happen before the rows are moved out.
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
    ReportHead head = reportHead(first, second);
    head.start1 = extent.position1;
    head.start2 = extent.position2;
    // A negative count is reported as 0, since the cast alone would turn -1 into 2^64 - 1. The
    // walk itself is given the count unchanged.
    head.size = extent.count > 0 ? static_cast<std::uint64_t>(extent.count) : 0;
    head.headerExcluded = extent.excludeHeader;
    head.noiseIgnored = extent.noise != nullptr;
    head.lengthDifference = extent.wholeFiles ? lengthDifference(first, second) : std::nullopt;
    // The extra bytes exist only in the longer file, so their meaning is looked up in that file's
    // table, at the offset where they begin.
    if (head.lengthDifference)
        head.lengthMeaning = (head.lengthDifference->longer == 0 ? meanings1 : meanings2)
                                 .at(head.lengthDifference->from)
                                 .text;
    writer.head(head);

    // The text report's own walk, its text spooled aside (it is needed only to tell repeated
    // lines), hands over the blocks and the lines it keeps: the structured forms list exactly
    // what the text lists.
    SpoolSink spool;
    // `writer` gets its blocks from inside the walk through this object, which must outlive the
    // call because `extras` holds only its address.
    BlockRows rows(first, second, meanings1, meanings2, writer);
    ReportExtras extras;
    extras.noise = extent.noise;
    extras.progress = extent.progress;
    extras.rows = &rows;
    ReportBuild out = buildDifferencesReport(first, second, formatter, extent.position1, extent.position2,
                                             extent.count, extent.excludeHeader, maxBlocks, spool,
                                             countAll, extras);
    // A stopped walk ends like an abandoned one, without a tail. The head and perhaps some blocks
    // have already gone out by then, so the caller has to check these flags before using what was
    // written.
    if (out.abandoned || out.stopped)
        return out;
    writer.tail({out.blocks, out.headerSkipped, out.skippedBytesDiffer, out.noiseHidden});
    return out;
}

} // namespace twinscope::compare
