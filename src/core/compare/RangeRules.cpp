/*
 * Holds the rules of the range form apart from any window: the functions take texts and file sizes
 * and return what to show or put in force. While the user types, filterHexInput() and
 * boundedRangeInput() correct a field, with limits from rangeStartBound() and rangeSizeBound().
 * applyRangeOk() reads the texts afresh and decides whether the range is taken, cleared or
 * refused.
 */
#include "core/compare/RangeRules.h"

#include <algorithm>

#include "core/pe/HexText.h"

namespace twinscope::compare {

namespace {

constexpr std::size_t kMaxDigits = 8;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

std::uint64_t readHex(const std::string& text)
{
    // An empty text gives 0. Callers pass at most 16 digits, as many as 64 bits hold; more would
    // push the first ones out.
    std::uint64_t v = 0;
    for (char c : text) {
        if (!isHexDigit(c))
            continue; // the input filter lets none through
        v = v << 4 | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    return v;
}

// The digits of a typed value, at most `digits` of them.
std::string hexDigitsOf(const std::string& text, std::size_t digits)
{
    std::string out;
    // The text is cut before it is filtered, so other characters use up places: "12 4" cut to 3
    // gives "12".
    for (char c : text.substr(0, digits))
        if (isHexDigit(c))
            out.push_back(c);
    return out;
}

} // namespace

FilteredInput filterHexInput(const std::string& text)
{
    if (text.size() > kMaxDigits)
        return {text.substr(0, kMaxDigits), true};
    FilteredInput out;
    for (char c : text)
        if (isHexDigit(c))
            out.text.push_back(c);
    out.caretToEnd = out.text.size() != text.size();
    return out;
}

std::string rangeValueText(std::uint64_t value) { return pe::hexUpper(value, 8); }

std::optional<std::string> boundedRangeInput(const std::string& text, std::uint64_t bound)
{
    // The cap keeps the replacement text within the 8 digits of the field.
    const std::uint64_t capped = std::min<std::uint64_t>(bound, 0xFFFFFFFF);
    if (readHex(filterHexInput(text).text) <= capped)
        return std::nullopt;
    return rangeValueText(capped);
}

// An empty file has no last offset; 0 is given rather than letting the subtraction wrap.
std::uint64_t rangeStartBound(std::uint64_t fileSize) { return fileSize == 0 ? 0 : fileSize - 1; }

std::uint64_t rangeSizeBound(std::uint64_t fileSize1, std::uint64_t fileSize2,
                             const std::string& start1, const std::string& start2)
{
    // OK accepts start + size < file size, i.e. size <= file size - start - 1.
    const auto room = [](std::uint64_t fileSize, const std::string& start) -> std::uint64_t {
        const std::uint64_t s = readHex(filterHexInput(start).text);
        // In a file of 1000h bytes, a start of F00h leaves FFh and a start of FFFh leaves 0.
        return s < fileSize ? fileSize - s - 1 : 0;
    };
    // One size serves both files, so the tighter one decides.
    return std::min(room(fileSize1, start1), room(fileSize2, start2));
}

RangeOkResult applyRangeOk(const std::string& start1, const std::string& start2,
                           const std::string& size, std::uint64_t fileSize1,
                           std::uint64_t fileSize2, const RangeSettings& before,
                           std::size_t startDigits)
{
    RangeOkResult r;
    // Fewer than 8 digits count as 8 and more than 16 as 16.
    const std::size_t digits = std::clamp<std::size_t>(startDigits, kMaxDigits, 16);
    // The size has at most 8 digits, so the cast to 32 bits loses nothing.
    RangeSettings typed{readHex(hexDigitsOf(start1, digits)), readHex(hexDigitsOf(start2, digits)),
                        static_cast<std::uint32_t>(readHex(filterHexInput(size).text)), false};
    // A single zero clears all three values, and the Size input then shows 00000000.
    if (typed.start1 == 0 || typed.start2 == 0 || typed.size == 0) {
        typed = {};
        r.sizeText = rangeValueText(0);
    } else {
        typed.rangeMode = true;
        r.resetCursor = true;
    }
    // FFFFFF00 + 200 must not wrap round to a small end, nor a start near 2^64.
    const bool fits = typed.start1 < fileSize1 && typed.size < fileSize1 - typed.start1 &&
                      typed.start2 < fileSize2 && typed.size < fileSize2 - typed.start2;
    // Each start was compared with its file size before being subtracted from it, so the room left
    // could not wrap either.
    if (!fits) {
        r.settings = before;
        // Takes back what was set above for a new range, as none comes into force.
        r.resetCursor = false;
        r.message = UserMessage{"Error", kRangeTooLargeText, MessageIcon::None};
        r.focusSize = true;
        return r;
    }
    r.settings = typed;
    r.closeWindow = true;
    // Clearing the range closes the window as well, but enables nothing.
    r.enableCompareCommands = typed.rangeMode;
    return r;
}

} // namespace twinscope::compare
