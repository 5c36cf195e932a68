#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/pe/UserMessage.h"

namespace twinscope::compare {

// A user-given stretch of each file, compared in lockstep. In force only while all three
// values are non-zero.
// The starts are 64-bit so that the command line can reach past 4 GiB; the form's inputs
// still take 8 digits.
struct RangeSettings {
    std::uint64_t start1 = 0;
    std::uint64_t start2 = 0;
    std::uint32_t size = 0;
    bool rangeMode = false;
    friend bool operator==(const RangeSettings&, const RangeSettings&) = default;
};

// A range input after a change: at most 8 characters, only 0-9 and A-F (the inputs turn
// letters into capitals, so a-f arrive as A-F). `caretToEnd` when anything was cut or removed.
struct FilteredInput {
    std::string text;
    bool caretToEnd = false;
};
FilteredInput filterHexInput(const std::string& text);

// The three values shown as the form shows them: 8 upper-case hex digits (more only for a
// start past 4 GiB, which only the command line can set).
std::string rangeValueText(std::uint64_t value);

// While the user types: a value beyond `bound` becomes the bound (its text, shown with the
// caret at its end so that typing goes on), so that no input names a place past the end of
// its file. Nothing when the value is within the bound. The form bounds a start by its file's
// last offset and the size by the largest size OK accepts for the starts typed.
std::optional<std::string> boundedRangeInput(const std::string& text, std::uint64_t bound);
std::uint64_t rangeStartBound(std::uint64_t fileSize);
// The largest size with start + size before the last byte of each file, for the starts'
// texts as typed (an empty start reads as 0). 0 when a start leaves no room at all.
std::uint64_t rangeSizeBound(std::uint64_t fileSize1, std::uint64_t fileSize2,
                             const std::string& start1, const std::string& start2);

inline constexpr const char* kRangeTooLargeText = "Too much size range";

// The outcome of OK on the range form.
struct RangeOkResult {
    RangeSettings settings;    // what is in force afterwards
    bool closeWindow = false;  // false: the window stays open with the message shown
    bool resetCursor = false;  // a new range: the next compare starts a new pass
    std::optional<UserMessage> message;
    bool focusSize = false;    // the Size input takes the focus
    std::optional<std::string> sizeText; // new text of the Size input, when it changes
    // A range is now in force: images that could not be compared byte for byte can be
    // compared through it, so the compare commands are enabled again.
    bool enableCompareCommands = false;
};

// OK with the inputs' texts (read as hex, empty as 0). Any zero clears the range. A range
// must end before the last byte of each file (checked in 64 bits); a refused range is never
// put in force: the settings stay as they were before OK, also if the window is then closed.
// `startDigits` is how many hex digits a start may have: the form's 8, or up to 16.
RangeOkResult applyRangeOk(const std::string& start1, const std::string& start2,
                           const std::string& size, std::uint64_t fileSize1,
                           std::uint64_t fileSize2, const RangeSettings& before,
                           std::size_t startDigits = 8);

} // namespace twinscope::compare
