#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/pe/PeImage.h"

namespace twinscope::pe {

// The value labels of one file's summary panel, in panel order.
enum class InfoValue : std::size_t {
    BaseOfCode,   // left row 1
    BaseOfData,   // left row 2 (PE32)
    ImageBase64,  // left row 2 overlay (PE32+), 16 digits
    EntryPoint,   // left row 3
    SizeOfCode,   // right row 1
    ImageBase,    // right row 2 (PE32)
    FileSize,     // right row 3
};
constexpr std::size_t kInfoValueCount = 7;

const char* infoCaption(InfoValue value); // "Base Of Code:" ...
// The value's stable name where programs read it ("baseOfCode", ...); the two image base
// labels, of which the panel shows one, share "imageBase".
const char* infoKey(InfoValue value);

// What is said of a file cut short, whose sections' raw data runs `bytesPast` bytes past its
// end (rawDataPastEnd): the whole sentence, as the command line prints it beneath the summary
// and the panel's note offers it on hover, and the note's own short form, which fits on the
// panel. Both are empty when nothing runs past.
std::string cutShortText(std::uint64_t bytesPast);  // "Cut short: the sections' raw data ..."
std::string cutShortLabel(std::uint64_t bytesPast); // "Cut short by 0x1234 (4660) bytes"

struct InfoPair {
    std::string text;
    bool visible = false;
};

// One slot's panel as the labels hold it. Filling writes the pairs of the image's layout and
// shows them; the pairs it hides keep whatever text they last held, and those stale texts
// still take part in the comparison between the two panels.
class InfoPanel {
public:
    InfoPanel();
    void fill(const PeImage& image);

    const InfoPair& operator[](InfoValue value) const
    {
        return pairs_[static_cast<std::size_t>(value)];
    }

    // How many bytes the file's sections' raw data runs past its end, 0 for a whole file: the
    // panel says so in a note of its own, shown only then. Not one of the compared values.
    std::uint64_t cutShortBy() const { return cutShortBy_; }

private:
    std::array<InfoPair, kInfoValueCount> pairs_;
    std::uint64_t cutShortBy_ = 0;
};

// Whether a value is compared between the panels (the 16-digit overlay is not).
constexpr bool isComparedInfoValue(InfoValue value) { return value != InfoValue::ImageBase64; }

// For each value label: true when its text differs from the other panel's (shown in red),
// false otherwise (black). Labels that are not compared are always false.
std::array<bool, kInfoValueCount> markInfoDifferences(const InfoPanel& first,
                                                      const InfoPanel& second);

} // namespace twinscope::pe
