/*
 * Turns the comparison of two images into short texts: how far their lengths differ, and which
 * header fields disagree. Each kind has a finding step that returns plain values and a wording
 * step that formats them, so callers can use the numbers without the text. Nothing is kept between
 * calls.
 */
#include "core/compare/FileVerdicts.h"

#include <cctype>

#include "core/pe/HexText.h"

namespace twinscope::compare {

std::string offsetText(std::uint64_t offset)
{
    // FFFFFFFF still takes 8 digits; 100000000 is the first to take 16.
    return pe::hexUpper(offset, offset > 0xFFFFFFFFu ? 16 : 8);
}

std::optional<LengthDifference> lengthDifference(const pe::PeImage& first, const pe::PeImage& second)
{
    const std::uint64_t size1 = first.fileSize(), size2 = second.fileSize();
    if (size1 == size2)
        return std::nullopt;
    LengthDifference d;
    d.longer = size1 > size2 ? 0 : 1;
    // The smaller size is also the first offset past the shorter file. Sizes 5002C and 5003F give
    // from 5002C and count 13 hex, so last() is 5003E.
    d.from = size1 > size2 ? size2 : size1;
    d.count = size1 > size2 ? size1 - size2 : size2 - size1;
    return d;
}

std::string lengthDifferenceText(const LengthDifference& d)
{
    std::string text = d.longer == 0 ? "the first file is " : "the second file is ";
    text += std::to_string(d.count) + (d.count == 1 ? " byte longer: " : " bytes longer: ");
    if (d.count == 1)
        text += "byte " + offsetText(d.from) + " is in it only";
    else
        text += "bytes " + offsetText(d.from) + " to " + offsetText(d.last()) + " are in it only";
    return text;
}

std::string lengthDifferenceSentence(const LengthDifference& d)
{
    std::string text = lengthDifferenceText(d);
    // toupper is undefined for negative values, hence the unsigned char.
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text + '.';
}

std::vector<FieldMismatch> compatibilityMismatches(const pe::PeImage& first, const pe::PeImage& second)
{
    std::vector<FieldMismatch> out;
    // One base above 32 bits widens both values, so the pair is written at equal width.
    const bool wide = first.imageBase > 0xFFFFFFFFu || second.imageBase > 0xFFFFFFFFu;
    if (first.imageBase != second.imageBase)
        out.push_back({"ImageBase", first.imageBase, second.imageBase, wide ? 16 : 8});
    if (first.sizeOfCode != second.sizeOfCode)
        out.push_back({"SizeOfCode", first.sizeOfCode, second.sizeOfCode, 8});
    if (first.baseOfCode != second.baseOfCode)
        out.push_back({"BaseOfCode", first.baseOfCode, second.baseOfCode, 8});
    return out;
}

std::string mismatchText(const std::vector<FieldMismatch>& mismatches)
{
    std::string text;
    for (const FieldMismatch& m : mismatches) {
        if (!text.empty())
            text += ", ";
        text += std::string(m.name) + " " + pe::hexUpper(m.first, m.digits) + " against " +
                pe::hexUpper(m.second, m.digits);
    }
    return text;
}

} // namespace twinscope::compare
