#include "compare/CompareSession.h"

#include <algorithm>

namespace twinscope::compare {

bool compatible(const pe::PeImage& first, const pe::PeImage& second)
{
    return first.imageBase == second.imageBase && first.sizeOfCode == second.sizeOfCode &&
           first.baseOfCode == second.baseOfCode;
}

CompareSession::CompareSession() = default;

void CompareSession::setImage(int slot, std::shared_ptr<const pe::PeImage> image)
{
    images_[slot] = std::move(image);
    state_ = {};
    range_ = {};
    comparisonActive_ = false;
}

FocusTarget CompareSession::focusTarget() const
{
    return activeTab_ == ViewTab::Disasm ? FocusTarget::SecondListing : FocusTarget::SecondHexPane;
}

// The start of a new pass: the range's starts (0 without a range) and its size, a size of 0
// standing for the smaller file, which from then on is kept as the range size.
HistoryEntry CompareSession::passStart()
{
    if (range_.size == 0)
        range_.size = static_cast<std::uint32_t>(
            std::min({images_[0]->fileSize(), images_[1]->fileSize(), std::uint64_t{0xFFFFFFFF}}));
    return {range_.start1, range_.start2, static_cast<std::int64_t>(range_.size)};
}

StepOutcome CompareSession::compareStep(Direction direction, bool fromToolBar)
{
    StepOutcome out;
    if (!bothLoaded())
        return out;
    const pe::PeImage& a = *images_[0];
    const pe::PeImage& b = *images_[1];
    if (a.arch != b.arch) {
        out.message = UserMessage{"Error", kArchitectureMismatchText, MessageIcon::Error};
        return out;
    }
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

    // A used-up extent of compatible images is treated as idle: the pass starts again.
    if (state_.cursor.remaining < 0)
        state_.cursor = {};
    HistoryEntry entry;
    if (state_.cursor.remaining == 0) {
        const HistoryEntry start = passStart();
        entry = {state_.cursor.position1 + start.position1,
                 state_.cursor.position2 + start.position2, start.count};
    } else {
        entry = {state_.cursor.position1, state_.cursor.position2, state_.cursor.remaining};
    }
    out.columnHeader = addressMode_ == AddressMode::Va ? kVaColumnHeader : kOffsetColumnHeader;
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
                                             search.position2, search.count, excludeHeader_);
    for (int k = 0; reSearch && k < 2 && !state_.history.empty(); ++k)
        state_.history.pop_back();
    if (view.tab)
        activeTab_ = *view.tab;
    out.message = view.message;
    out.view = std::move(view);
    out.focus = focusTarget();
    return out;
}

RangeOkResult CompareSession::rangeOk(const std::string& start1, const std::string& start2,
                                      const std::string& size)
{
    const std::uint64_t size1 = images_[0] ? images_[0]->fileSize() : 0;
    const std::uint64_t size2 = images_[1] ? images_[1]->fileSize() : 0;
    RangeOkResult r = applyRangeOk(start1, start2, size, size1, size2, range_);
    range_ = r.settings;
    // A new range starts a new pass from its own beginning, wherever the last pass stood.
    if (r.resetCursor)
        state_.cursor = {};
    return r;
}

} // namespace twinscope::compare
