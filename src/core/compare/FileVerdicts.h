#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/pe/PeImage.h"

namespace twinscope::compare {

// An offset as every text of a comparison writes it: 8 upper-case hex digits, 16 where the
// offset needs more (a file past 4 GiB), never cut.
std::string offsetText(std::uint64_t offset);

// Two files of different lengths: the byte-for-byte walk covers the smaller one, and the
// longer file's bytes past its end are in that file only.
struct LengthDifference {
    int longer = 1;             // the slot of the longer file: 0 the first, 1 the second
    std::uint64_t from = 0;     // its first byte the other file has not (the other's size)
    std::uint64_t count = 0;    // how many such bytes there are
    std::uint64_t last() const { return from + count - 1; }
};
std::optional<LengthDifference> lengthDifference(const pe::PeImage& first, const pe::PeImage& second);

// "the second file is 19 bytes longer: bytes 0005002C to 0005003E are in it only"
std::string lengthDifferenceText(const LengthDifference& difference);
// The same as a sentence of its own, for the window: "The second file ... only."
std::string lengthDifferenceSentence(const LengthDifference& difference);

// What the extra bytes are in the file that has them ("overlay", "section .rsrc at RVA ...");
// in the other file they lie past the end.
inline constexpr const char* kPastTheEndText = "past the end of the file";

// A header field that keeps two images from being compared byte for byte from their starts.
struct FieldMismatch {
    const char* name = ""; // "ImageBase", "SizeOfCode", "BaseOfCode"
    std::uint64_t first = 0, second = 0;
    int digits = 8;        // how wide its values are written
};
// The fields whose values differ, in the order ImageBase, SizeOfCode, BaseOfCode; empty for
// compatible images.
std::vector<FieldMismatch> compatibilityMismatches(const pe::PeImage& first, const pe::PeImage& second);

// "ImageBase 00400000 against 10000000, SizeOfCode 00001200 against 00001400"
std::string mismatchText(const std::vector<FieldMismatch>& mismatches);

} // namespace twinscope::compare
