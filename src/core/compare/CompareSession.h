#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/compare/CompareTypes.h"
#include "core/compare/DifferenceListing.h"
#include "core/compare/DifferenceMap.h"
#include "core/compare/DifferencesReport.h"
#include "core/compare/InstructionFormatter.h"
#include "core/compare/RangeRules.h"
#include "core/compare/ReportDocument.h"
#include "core/compare/ReportTarget.h"
#include "core/pe/OffsetMeaning.h"
#include "core/pe/PeImage.h"

namespace twinscope::compare {

enum class Direction { Forward, Back };

// Where the keyboard focus goes after a step: the second file's disassembly list or its
// hex pane, whichever of the two tabs is showing (none on the other tabs).
enum class FocusTarget { SecondListing, SecondHexPane };

// The form in which the sections window opens.
enum class SectionsWindowForm { Viewer, Warning, Range };

inline constexpr const char* kArchitectureMismatchText = "The files of different architecture!";
// What the empty listings say while both files are loaded and nothing is shown yet.
inline constexpr const char* kStartHintText = "Press Ctrl+D to find the first difference";
inline constexpr const char* kArchitectureHintText = "Different architectures: Ctrl+D cannot compare these files";
inline constexpr const char* kEndRangeText = "  End range         ";
inline constexpr const char* kPowerfullyDifferText =
    "The files powerfully differ!  No reason to compare";
// Beneath the warning: what still works for such files.
inline constexpr const char* kNotCompatibleWaysText =
    "What changed is on the Changes tab; a range compares a stretch of each file.";
inline constexpr const char* kShowChangesButtonText = "Show changes";
inline constexpr const char* kCompareRangesButtonText = "Compare ranges...";
inline constexpr const char* kVaColumnHeader = "  [VA]";
inline constexpr const char* kOffsetColumnHeader = "[OFFSET]";

// What the window must do after a compare command, in this order: apply the view (if a
// search ran), set the column headers, disable the compare commands or open the sections
// window if asked, show the message, move the focus.
struct StepOutcome {
    std::optional<DifferenceView> view;
    std::optional<std::string> columnHeader;
    bool disableCompareCommands = false;
    std::optional<SectionsWindowForm> openSectionsWindow;
    std::optional<UserMessage> message;
    // Shown beneath the message: at the end of a pass over whole files of different lengths,
    // which bytes only the longer file has ("The second file is 19 bytes longer: ...").
    std::string messageNote;
    std::optional<FocusTarget> focus;
    bool cancelled = false; // told to stop: nothing changed, nothing to show
    // With build noise ignored, the end of a pass leaves the panes' content but takes off their
    // marks: the difference they mark may be build noise the walk has just passed over.
    bool clearMarks = false;
};

inline constexpr const char* kReportPowerfullyDifferText =
    "The Files powerfully differ! No reason to compare";

// What the window must do after a save command.
struct SaveOutcome {
    std::optional<UserMessage> message;
    // Shown beneath the message: nothing differs within the smaller of two whole files of
    // different lengths, and which bytes only the longer one has.
    std::string messageNote;
    std::optional<UserMessage> warning; // shown after the message: an earlier report remains
    bool disableCompareCommands = false;
    bool clearColumnHeaders = false; // after "Differences is not found"
    std::optional<FocusTarget> focus;
    std::uint64_t blocks = 0;        // found; when abandoned, see saveDifferences' countAll
    bool written = false;
    bool abandoned = false;          // more blocks than allowed: no report
    // Abandoned with every block counted: the choice to write them all, "Save all 7785
    // blocks" (the message's note says the count and the limit).
    std::string saveAllChoice;
    std::string path;                // the name given (or the default name)
    TargetRefusal refusal = TargetRefusal::None; // not written there, and nothing touched
    std::string failureReason;       // why the report could not be written (the system's words)
    std::string staleReason;         // why an earlier report could not be removed
    bool earlierReportKept = false;  // not written: an earlier report there stays as it was
    bool skippedBytesDiffer = false; // the bytes before the first section, left out, differ
    std::uint64_t noiseHidden = 0;   // differences in build noise passed over
    bool cancelled = false;          // told to stop: nothing written, nothing changed
};

// Whether two images may be compared byte for byte: same base, code size and code start.
bool compatible(const pe::PeImage& first, const pe::PeImage& second);

// The comparison of the two loaded files: cursor, history, header skip, range and the
// decisions of the compare commands. It never shows anything; it says what to show.
class CompareSession {
public:
    CompareSession();

    // A file was opened into slot 0 or 1 (or its load failed: nullptr). Every comparison
    // state is reset: cursor, history, header skip, range, comparisonActive.
    void setImage(int slot, std::shared_ptr<const pe::PeImage> image);
    bool bothLoaded() const { return images_[0] && images_[1]; }
    // What the empty listings say: how to start, why stepping cannot, or nothing while a file
    // is missing.
    std::string startHint() const;

    // With `progress`, the search says how far it got and stops when told to: the outcome is
    // then cancelled and the session stands as it did before the step.
    StepOutcome compareStep(Direction direction, bool fromToolBar = false, Progress* progress = nullptr);

    // Writes the differences report to `fileName` ("Twinscope.txt" in the current folder when
    // empty). For compatible images it covers the whole files; otherwise only a range in
    // force. `maxBlocks` 0 means no limit; with `countAll`, a report abandoned for having too
    // many blocks still counts them all. The name is refused when it is a folder or one of
    // the two files (by any name); links are followed to the file they end in.
    // With `explain`, each block starts with the meaning of its differing bytes.
    // The JSON and HTML forms ("Twinscope.json", "Twinscope.html" by default) hold the text's
    // blocks and rows, with the meanings of the bytes always; the limit, the refusals and the
    // outcome are those of the text, except that whole files of different lengths are always
    // written (the report says which bytes only one of them has).
    // With `progress`, a report told to stop is cancelled: no file is written or removed and
    // the session stands as it did before.
    SaveOutcome saveDifferences(const std::string& fileName,
                                std::uint64_t maxBlocks = kReportMaxBlocks, bool countAll = false,
                                bool explain = false, ReportFormat format = ReportFormat::Text,
                                Progress* progress = nullptr);
    // The choice an abandoned report offered (SaveOutcome::saveAllChoice): the text report
    // written again with every block, over the stretch the abandoned one walked (an abandoned
    // report leaves the cursor at its last block, from which a range would go on otherwise).
    SaveOutcome saveAllDifferences(const std::string& fileName, Progress* progress = nullptr);

    // The extent a pass of compare steps walks now (the range in force, or both files), for the
    // difference map; nothing when the steps would refuse to compare (a file missing,
    // architectures that differ, images that are not compatible and no range).
    std::optional<MapExtent> mapExtent() const;
    // Why there is no map extent ("" when there is one).
    std::string noMapText() const;

    // Shows region `index` of `map` as a step that stopped at it would: the view of its first
    // differing pair, the cursor after its listing, and a history that takes a step back to the
    // region before (and the ones before that, in order). The map must be one made for the
    // files loaded now over mapExtent().
    StepOutcome showRegion(const DifferenceMap& map, std::size_t index);

    // OK on the range form with the inputs' texts.
    RangeOkResult rangeOk(const std::string& start1, const std::string& start2,
                          const std::string& size, std::size_t startDigits = 8);

    // The user switched tabs (the focus rule follows the tab that shows).
    void setActiveTab(ViewTab tab) { activeTab_ = tab; }
    ViewTab activeTab() const { return activeTab_; }

    void setExcludeHeader(bool on) { excludeHeader_ = on; }
    bool excludeHeader() const { return excludeHeader_; }
    // With build noise ignored, differences whose bytes are noise in both files are passed
    // over (and counted in the view's noiseHidden); off, the walk is the plain one.
    void setIgnoreNoise(bool on) { ignoreNoise_ = on; }
    bool ignoreNoise() const { return ignoreNoise_; }
    void setAddressMode(AddressMode mode) { addressMode_ = mode; }
    AddressMode addressMode() const { return addressMode_; }

    bool comparisonActive() const { return comparisonActive_; }
    const CompareState& state() const { return state_; }
    const RangeSettings& range() const { return range_; }
    void clearHeaderSkipped() { state_.headerSkipped = false; }
    const InstructionFormatter& formatter() const { return formatter_; }
    const pe::PeImage* image(int slot) const { return images_[slot].get(); }
    std::shared_ptr<const pe::PeImage> sharedImage(int slot) const { return images_[slot]; }

    // What the byte at `offset` of the file in `slot` is ("file header TimeDateStamp",
    // "section .text at RVA 00001234", ...), worked out for the whole file on first use.
    pe::Meaning meaning(int slot, std::uint64_t offset) const;
    const pe::OffsetMeanings& meanings(int slot) const; // of a loaded slot

private:
    // The build noise of the two loaded files while it is ignored (found on first use);
    // nothing otherwise.
    const NoiseMask* noiseMask() const;
    StepOutcome step(Direction direction, bool fromToolBar, Progress* progress);
    std::optional<FocusTarget> focusTarget() const;
    // The one refusal both compare and save make first: images of different architectures.
    std::optional<UserMessage> architectureMismatch() const;
    HistoryEntry passStart();
    // The pairs a pass compares: the range's size, or the smaller file's.
    std::uint64_t passSize() const;
    // The end every search of a step shares: the tab the view asks for, its message, the
    // view itself and the focus.
    void finishStep(StepOutcome& out, DifferenceView view);
    const char* columnHeader() const;
    // Where a search over a range in force starts: a new pass from the range's beginning when
    // idle or used up, otherwise the cursor.
    HistoryEntry rangeSearchStart();

    InstructionFormatter formatter_;
    std::shared_ptr<const pe::PeImage> images_[2];
    CompareState state_;
    std::optional<CompareState> abandonedFrom_; // where the report last abandoned started
    RangeSettings range_;
    bool comparisonActive_ = false;
    bool excludeHeader_ = true;
    bool ignoreNoise_ = false;
    mutable std::optional<NoiseMask> noise_; // see noiseMask()
    mutable std::unique_ptr<const pe::OffsetMeanings> meanings_[2];
    AddressMode addressMode_ = AddressMode::Va;
    ViewTab activeTab_ = ViewTab::Disasm;
};

} // namespace twinscope::compare
