/*
 * Lists the build noise in which two images differ. The ranges of each file are sorted into lists
 * by kind, and the n-th entries of both lists form a pair; pairs with equal bytes are dropped.
 * Each remaining pair gets its values as text, and the result is put in the order of the first
 * file's offsets.
 */
#include "core/compare/NoiseDifferences.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/compare/DiffSearch.h"
#include "core/pe/HexText.h"

namespace twinscope::compare {

namespace {

// Kinds are used as array indexes, so Certificate must have the highest value of the enumeration.
constexpr std::size_t kKinds = static_cast<std::size_t>(pe::NoiseKind::Certificate) + 1;
constexpr std::size_t kShownBytes = 16;

using ByKind = std::array<std::vector<pe::NoiseRange>, kKinds>;

// Ranges of one kind keep the order they came in, which decides what is paired with what.
ByKind byKind(const std::vector<pe::NoiseRange>& ranges)
{
    ByKind out;
    for (const auto& r : ranges)
        out[static_cast<std::size_t>(r.kind)].push_back(r);
    return out;
}

bool sameBytes(const pe::PeImage& a, const pe::NoiseRange& ra, const pe::PeImage& b, const pe::NoiseRange& rb)
{
    // Different sizes settle it without reading either file.
    if (ra.size != rb.size)
        return false;
    return !compare::streamFirstDifference(*a.file, *b.file, ra.offset, rb.offset, ra.size, nullptr, false);
}

} // namespace

std::string noiseValueText(const pe::PeImage& image, const pe::NoiseRange& range)
{
    // A field that cannot be read is shown as 00000000.
    if (range.size == 4)
        return pe::hexUpper(image.reader().u32(range.offset).value_or(0), 8);
    // Only what is shown is read: a certificate table may be megabytes long.
    const auto bytes = image.file->view(range.offset, std::min<std::uint64_t>(range.size, kShownBytes));
    // Counts the bytes the file really has: a range of 100 bytes starting 40 before the end holds
    // 40. One starting at or past the end holds 0, where the subtraction could wrap.
    const std::uint64_t held = std::min<std::uint64_t>(range.size, range.offset < image.fileSize()
                                                                       ? image.fileSize() - range.offset
                                                                       : 0);
    std::string text = pe::hexBytes(bytes);
    if (held > kShownBytes)
        text += "... (" + std::to_string(held) + " bytes)";
    return text;
}

std::vector<NoiseDifference> noiseDifferences(const pe::PeImage& first, const pe::PeImage& second)
{
    const ByKind a = byKind(pe::noiseRanges(first));
    const ByKind b = byKind(pe::noiseRanges(second));
    std::vector<NoiseDifference> out;
    for (std::size_t k = 0; k < kKinds; ++k) {
        // Goes by the longer list, so a range without a counterpart is listed too, with the other
        // side left empty.
        const std::size_t n = std::max(a[k].size(), b[k].size());
        for (std::size_t i = 0; i < n; ++i) {
            NoiseDifference d;
            d.kind = static_cast<pe::NoiseKind>(k);
            if (i < a[k].size()) {
                d.first = a[k][i];
                d.value1 = noiseValueText(first, a[k][i]);
            }
            if (i < b[k].size()) {
                d.second = b[k][i];
                d.value2 = noiseValueText(second, b[k][i]);
            }
            if (d.first && d.second && sameBytes(first, *d.first, second, *d.second))
                continue;
            out.push_back(std::move(d));
        }
    }
    // The list was built kind by kind. Entries missing from the first file get the largest key and
    // go to the end, where the stable sort keeps them in order of kind.
    std::stable_sort(out.begin(), out.end(), [](const NoiseDifference& x, const NoiseDifference& y) {
        const auto at = [](const NoiseDifference& d) {
            return d.first ? d.first->offset : UINT64_MAX;
        };
        return at(x) < at(y);
    });
    return out;
}

} // namespace twinscope::compare
