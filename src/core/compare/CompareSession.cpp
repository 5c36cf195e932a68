#include "core/compare/CompareSession.h"

#include <algorithm>

#include "core/compare/AtomicFile.h"
#include "core/compare/FileVerdicts.h"
#include "core/compare/ReportHtml.h"
#include "core/compare/ReportJson.h"
#include "core/compare/ReportText.h"

namespace twinscope::compare {

namespace {

// The report's text into its file.
class FileSink : public ReportSink {
public:
    explicit FileSink(AtomicFile& file) : file_(file) {}
    void write(std::string_view text) override { file_.write(text); }
    bool readBack(std::uint64_t offset, std::size_t length, char* out) override
    {
        return file_.readAt(offset, length, out);
    }

private:
    AtomicFile& file_;
};

} // namespace

bool compatible(const pe::PeImage& first, const pe::PeImage& second)
{
    return first.imageBase == second.imageBase && first.sizeOfCode == second.sizeOfCode &&
           first.baseOfCode == second.baseOfCode;
}

CompareSession::CompareSession() = default;

void CompareSession::setImage(int slot, std::shared_ptr<const pe::PeImage> image)
{
    images_[slot] = std::move(image);
    meanings_[slot].reset();
    noise_.reset();
    state_ = {};
    abandonedFrom_.reset();
    range_ = {};
    comparisonActive_ = false;
}

std::optional<FocusTarget> CompareSession::focusTarget() const
{
    // The focus follows a comparison view; on the other tabs it stays where it is.
    switch (activeTab_) {
    case ViewTab::Disasm:
        return FocusTarget::SecondListing;
    case ViewTab::HexDump:
        return FocusTarget::SecondHexPane;
    case ViewTab::Other:
        break;
    }
    return std::nullopt;
}

// The start of a new pass: the range's starts (0 without a range) and its size, a size of 0
// standing for the smaller file, which from then on is kept as the range size.
const NoiseMask* CompareSession::noiseMask() const
{
    if (!ignoreNoise_ || !bothLoaded())
        return nullptr;
    if (!noise_)
        noise_.emplace(pe::noiseRanges(*images_[0]), pe::noiseRanges(*images_[1]));
    return &*noise_;
}

const pe::OffsetMeanings& CompareSession::meanings(int slot) const
{
    if (!meanings_[slot])
        meanings_[slot] = std::make_unique<const pe::OffsetMeanings>(*images_[slot]);
    return *meanings_[slot];
}

pe::Meaning CompareSession::meaning(int slot, std::uint64_t offset) const
{
    if (!images_[slot])
        return {};
    return meanings(slot).at(offset);
}

std::uint64_t CompareSession::passSize() const
{
    const std::uint64_t smaller = std::min(images_[0]->fileSize(), images_[1]->fileSize());
    // The range holds 32 bits: outside a range in force, a size that fills them stands, for
    // files larger than that, for the whole smaller file, so that steps reach a difference
    // past 4 GiB.
    if (range_.size != 0 && (range_.rangeMode || !(range_.size == 0xFFFFFFFF && smaller > 0xFFFFFFFF)))
        return range_.size;
    return smaller;
}

HistoryEntry CompareSession::passStart()
{
    const std::uint64_t size = passSize();
    range_.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFF));
    return {range_.start1, range_.start2, static_cast<std::int64_t>(size)};
}

const char* CompareSession::columnHeader() const
{
    return addressMode_ == AddressMode::Va ? kVaColumnHeader : kOffsetColumnHeader;
}

void CompareSession::finishStep(StepOutcome& out, DifferenceView view)
{
    if (view.tab)
        activeTab_ = *view.tab;
    out.message = view.message;
    // The walk covers the smaller file; the end of a pass over whole files says what it left.
    if (out.message && *out.message == notFoundMessage() && !range_.rangeMode)
        if (const auto tail = lengthDifference(*images_[0], *images_[1]))
            out.messageNote = lengthDifferenceSentence(*tail);
    out.clearMarks = ignoreNoise_ && out.message && *out.message == notFoundMessage();
    out.view = std::move(view);
    out.focus = focusTarget();
}

std::string CompareSession::startHint() const
{
    if (!bothLoaded())
        return {};
    return images_[0]->arch == images_[1]->arch ? kStartHintText : kArchitectureHintText;
}

std::optional<UserMessage> CompareSession::architectureMismatch() const
{
    if (images_[0]->arch == images_[1]->arch)
        return std::nullopt;
    return UserMessage{"Error", kArchitectureMismatchText, MessageIcon::Error};
}

StepOutcome CompareSession::compareStep(Direction direction, bool fromToolBar, Progress* progress)
{
    // What a cancelled step puts back. A step adds one history entry and takes off at most
    // three, or clears a history of at most two: its last three entries and its length are
    // all it can change there.
    const DiffCursor cursorBefore = state_.cursor;
    const bool skippedBefore = state_.headerSkipped;
    const std::size_t historyBefore = state_.history.size();
    const std::size_t kept = std::min<std::size_t>(historyBefore, 3);
    const std::vector<HistoryEntry> lastBefore(state_.history.end() - static_cast<std::ptrdiff_t>(kept),
                                               state_.history.end());
    const RangeSettings rangeBefore = range_;
    const bool activeBefore = comparisonActive_;
    const ViewTab tabBefore = activeTab_;
    StepOutcome out = step(direction, fromToolBar, progress);
    if (progress != nullptr && progress->stopRequested()) {
        state_.cursor = cursorBefore;
        state_.headerSkipped = skippedBefore;
        state_.history.resize(std::min(state_.history.size(), historyBefore - kept));
        state_.history.insert(state_.history.end(), lastBefore.begin(), lastBefore.end());
        range_ = rangeBefore;
        comparisonActive_ = activeBefore;
        activeTab_ = tabBefore;
        out = StepOutcome{};
        out.cancelled = true;
    }
    return out;
}

StepOutcome CompareSession::step(Direction direction, bool fromToolBar, Progress* progress)
{
    StepOutcome out;
    if (!bothLoaded())
        return out;
    if ((out.message = architectureMismatch()))
        return out;
    const pe::PeImage& a = *images_[0];
    const pe::PeImage& b = *images_[1];
    const bool same = compatible(a, b);
    if (!same && !range_.rangeMode) {
        comparisonActive_ = false;
        out.disableCompareCommands = true;
        out.openSectionsWindow = SectionsWindowForm::Warning;
        out.focus = focusTarget();
        return out;
    }
    if (!same && state_.cursor.remaining < 0) {
        out.message = UserMessage{kComparingTitle, kEndRangeText, MessageIcon::Information};
        state_.cursor = {};
        out.focus = focusTarget();
        return out;
    }

    comparisonActive_ = true;
    if (fromToolBar && direction == Direction::Back)
        state_.headerSkipped = false;

    // A forward step from idle starts a new pass, in which nothing was skipped yet, whatever
    // ended the last one (a saved report leaves the cursor idle without ending its pass).
    if (direction == Direction::Forward && state_.cursor.remaining <= 0)
        state_.headerSkipped = false;
    // A used-up extent of compatible images is treated as idle: the pass starts again.
    const HistoryEntry entry = rangeSearchStart();
    out.columnHeader = columnHeader();
    state_.history.push_back(entry);

    HistoryEntry search = entry;
    // Stepping back searches again from the entry two before the new one; the new entry and
    // the one of the difference stepped away from are dropped afterwards.
    const bool reSearch = direction == Direction::Back && state_.history.size() >= 3;
    if (direction == Direction::Back) {
        if (reSearch) {
            search = state_.history[state_.history.size() - 3];
        } else {
            // Nothing to step back to: start again from the beginning.
            state_.history.clear();
            state_.cursor = {};
            search = passStart();
            state_.history.push_back(search);
        }
    }
    DifferenceView view = findNextDifference(a, b, formatter_, state_, search.position1,
                                             search.position2, search.count, excludeHeader_,
                                             noiseMask(), false, progress);
    for (int k = 0; reSearch && k < 2 && !state_.history.empty(); ++k)
        state_.history.pop_back();
    finishStep(out, std::move(view));
    return out;
}

std::optional<MapExtent> CompareSession::mapExtent() const
{
    if (!bothLoaded() || images_[0]->arch != images_[1]->arch)
        return std::nullopt;
    if (!compatible(*images_[0], *images_[1]) && !range_.rangeMode)
        return std::nullopt;
    return MapExtent{range_.start1, range_.start2, passSize(), excludeHeader_, !range_.rangeMode};
}

std::string CompareSession::noMapText() const
{
    if (mapExtent())
        return {};
    if (!bothLoaded())
        return "Open two files to see where they differ.";
    if (images_[0]->arch != images_[1]->arch)
        return kArchitectureMismatchText;
    return "The images are not compatible: compare ranges of them (File > Compare ranges) to map "
           "their differences.";
}

StepOutcome CompareSession::showRegion(const DifferenceMap& map, std::size_t index)
{
    StepOutcome out;
    const auto extent = mapExtent();
    if (!extent || *extent != map.extent || index >= map.regions.size() || map.files[0] != images_[0].get() ||
        map.files[1] != images_[1].get())
        return out;
    if (const DifferenceRegion& region = map.regions[index]; region.onlyIn >= 0) {
        // Bytes one file has past the other's end: no pair to list, only what they are.
        if (const auto tail = lengthDifference(*images_[0], *images_[1]))
            out.message = UserMessage{"Comparing...", lengthDifferenceSentence(*tail), MessageIcon::Information};
        return out;
    }
    comparisonActive_ = true;
    (void)passStart(); // a range size of 0 stands for the smaller file from now on, as in a pass
    out.columnHeader = columnHeader();

    // The history a pass of steps from the extent's start would have made, with each region's
    // start standing for the step that found it; the steps pass over regions of build noise
    // while it is ignored, so those stand for none.
    const auto entryAt = [&](std::uint64_t position1, std::uint64_t position2) {
        const auto walked = static_cast<std::int64_t>(position1 - extent->start1);
        return HistoryEntry{position1, position2, static_cast<std::int64_t>(extent->count) - walked};
    };
    state_.history.clear();
    state_.history.reserve(index + 2);
    state_.history.push_back({extent->start1, extent->start2, static_cast<std::int64_t>(extent->count)});
    const bool passNoise = noiseMask() != nullptr;
    for (std::size_t k = 0; k <= index; ++k)
        if (k == index || !(passNoise && map.regions[k].noise))
            state_.history.push_back(entryAt(map.regions[k].offset1, map.regions[k].offset2));
    // The region's own search starts at its first differing pair, which no noise mask may pass
    // over: a region of build noise is shown when asked for. Nothing more is skipped in this pass.
    const HistoryEntry start = state_.history.back();
    state_.headerSkipped = true;
    DifferenceView view = findNextDifference(*images_[0], *images_[1], formatter_, state_, start.position1,
                                             start.position2, start.count, false, nullptr);
    state_.headerSkipped = map.headerSkipped;
    finishStep(out, std::move(view));
    return out;
}

HistoryEntry CompareSession::rangeSearchStart()
{
    // A used-up extent never passes a negative count on: the range starts again.
    if (state_.cursor.remaining < 0)
        state_.cursor = {};
    if (state_.cursor.remaining == 0) {
        const HistoryEntry start = passStart();
        return {state_.cursor.position1 + start.position1,
                state_.cursor.position2 + start.position2, start.count};
    }
    return {state_.cursor.position1, state_.cursor.position2, state_.cursor.remaining};
}

SaveOutcome CompareSession::saveDifferences(const std::string& fileName, std::uint64_t maxBlocks,
                                            bool countAll, bool explain, ReportFormat format,
                                            Progress* progress)
{
    SaveOutcome out;
    const bool activeBefore = comparisonActive_;
    const CompareState stateBefore = state_;
    abandonedFrom_.reset();
    if (!bothLoaded())
        return out;
    if ((out.message = architectureMismatch()))
        return out;
    const pe::PeImage& a = *images_[0];
    const pe::PeImage& b = *images_[1];
    out.focus = focusTarget();
    HistoryEntry extent;
    const bool wholeFiles = compatible(a, b);
    if (wholeFiles) {
        // The report covers the whole files; a range in force is not used.
        extent = {0, 0, static_cast<std::int64_t>(std::min(a.fileSize(), b.fileSize()))};
    } else if (range_.rangeMode) {
        extent = rangeSearchStart();
    } else {
        comparisonActive_ = false;
        out.disableCompareCommands = true;
        out.message = UserMessage{"Attention", kReportPowerfullyDifferText, MessageIcon::Warning};
        return out;
    }
    comparisonActive_ = true;
    out.path = fileName.empty() ? std::string(defaultReportName(format)) : fileName;
    const ReportTarget target = resolveReportTarget(out.path, {a.file->identity(), b.file->identity()});
    if (target.refusal != TargetRefusal::None) {
        out.refusal = target.refusal;
        out.message = UserMessage{"Error",
                                  "Can not write file '" + out.path + "': it " + refusalText(target.refusal),
                                  MessageIcon::Error};
        return out;
    }

    // The text goes to the file as it is made; the file takes its name only when complete.
    AtomicFile file(target.path);
    FileSink sink(file);
    const ReportBuild report = [&] {
        if (format == ReportFormat::Text) {
            ReportExtras extras;
            extras.noise = noiseMask();
            extras.progress = progress;
            if (explain) {
                extras.meanings[0] = &meanings(0);
                extras.meanings[1] = &meanings(1);
            }
            return buildDifferencesReport(a, b, formatter_, extent.position1, extent.position2, extent.count,
                                          excludeHeader_, maxBlocks, sink, countAll, extras);
        }
        JsonReport json(sink);
        HtmlReport html(sink);
        ReportWriter& writer = format == ReportFormat::Json ? static_cast<ReportWriter&>(json) : html;
        const ReportExtent walked{extent.position1, extent.position2, extent.count, excludeHeader_, noiseMask(),
                                  progress, wholeFiles};
        return buildStructuredReport(a, b, formatter_, meanings(0), meanings(1), walked, maxBlocks, countAll,
                                     writer);
    }();
    if (report.stopped) {
        file.discard();
        comparisonActive_ = activeBefore;
        state_ = stateBefore;
        SaveOutcome cancelled;
        cancelled.path = out.path;
        cancelled.cancelled = true;
        return cancelled;
    }
    out.blocks = report.blocks;
    out.noiseHidden = report.noiseHidden;
    out.skippedBytesDiffer = report.skippedBytesDiffer;
    // No report of that name remains after one that found nothing or was abandoned; one that
    // cannot be removed is said to be out of date.
    auto removeEarlier = [&] {
        file.discard();
        out.staleReason = removeFileIfPresent(target.path);
        if (!out.staleReason.empty())
            out.warning = UserMessage{"Attention",
                                      "The earlier report '" + out.path + "' could not be removed (" +
                                          out.staleReason + ") and is out of date.",
                                      MessageIcon::Warning};
    };
    if (report.abandoned) {
        // Too many differences to be worth a report.
        removeEarlier();
        out.abandoned = true;
        out.message = UserMessage{"Attention", kReportPowerfullyDifferText, MessageIcon::Warning};
        if (countAll && maxBlocks != 0) {
            // The files may well be alike enough to compare: the reason is only the count.
            out.messageNote = "They differ in " + std::to_string(report.blocks) +
                              " blocks, more than the report's limit of " + std::to_string(maxBlocks) + ".";
            out.saveAllChoice = "Save all " + std::to_string(report.blocks) + " blocks";
            abandonedFrom_ = stateBefore;
        }
        state_.cursor = report.cursorAfter;
        state_.headerSkipped = report.headerSkipped; // the cursor stands past what was skipped
        return out;
    }
    state_.cursor = {};
    // A structured report of whole files of different lengths says so, blocks or none.
    const bool lengthsDiffer = wholeFiles && lengthDifference(a, b).has_value();
    if (report.blocks == 0 && (format == ReportFormat::Text || !lengthsDiffer)) {
        removeEarlier();
        out.clearColumnHeaders = true;
        out.message = UserMessage{kComparingTitle, "Differences is not found", MessageIcon::Information};
        if (lengthsDiffer)
            out.messageNote = lengthDifferenceSentence(*lengthDifference(a, b));
        return out;
    }
    if (!file.commit()) {
        out.failureReason = file.errorText();
        out.earlierReportKept = pe::identityOf(target.path).has_value();
        out.message = UserMessage{"Error",
                                  "Can not write file '" + out.path + "'" +
                                      (out.failureReason.empty() ? "" : "\n" + out.failureReason),
                                  MessageIcon::Error};
        return out;
    }
    out.written = true;
    out.message = UserMessage{kComparingTitle,
                              "Differences are successfully saved in file '" +
                                  fileNamePart(out.path) + "'",
                              MessageIcon::Information};
    return out;
}

SaveOutcome CompareSession::saveAllDifferences(const std::string& fileName, Progress* progress)
{
    if (abandonedFrom_)
        state_ = *abandonedFrom_;
    return saveDifferences(fileName, 0, false, false, ReportFormat::Text, progress);
}

RangeOkResult CompareSession::rangeOk(const std::string& start1, const std::string& start2,
                                      const std::string& size, std::size_t startDigits)
{
    const std::uint64_t size1 = images_[0] ? images_[0]->fileSize() : 0;
    const std::uint64_t size2 = images_[1] ? images_[1]->fileSize() : 0;
    RangeOkResult r = applyRangeOk(start1, start2, size, size1, size2, range_, startDigits);
    range_ = r.settings;
    // A new range starts a new pass from its own beginning, wherever the last pass stood.
    if (r.resetCursor)
        state_.cursor = {};
    return r;
}

} // namespace twinscope::compare
