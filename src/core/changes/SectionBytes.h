#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/pe/PeImage.h"

namespace twinscope::changes {

// The bytes of one section as the file backs them: at its RVA, from its raw data, cut to the
// smaller of its virtual and raw size, to the end of the file and to the end of the image.
struct SectionBytes {
    std::size_t index = 0; // in the section table
    std::string name;
    std::uint32_t rva = 0;
    std::uint32_t virtualSize = 0; // what the image holds, zeros past the raw data included
    std::span<const std::uint8_t> bytes;
    bool code = false; // executable, or said to hold code
    bool debug = false; // debug information (see isDebugSection), or the COFF symbol table
};

// Sections that hold debug information rather than the program: DWARF's ".debug_*" and
// compressed ".zdebug_*" (by the long name, as linkers write them), and CodeView's ".debug".
bool isDebugSection(const std::string& name);

std::vector<SectionBytes> sectionBytes(const pe::PeImage& image);

// How far a section reaches in the image as loaded: its virtual size rounded up to the section
// alignment, so that the bytes past its virtual size in its last page (a linker's end markers
// point there) are the same place in both files. A section alignment that is no power of two
// between 512 bytes and 64 KiB is not trusted.
std::uint32_t pageExtent(const pe::PeImage& image, const SectionBytes& s);

// Pairs the sections of two files by name, the k-th of a name with the k-th: (index in a,
// index in b) into the two lists, in the order of `a`.
std::vector<std::pair<std::size_t, std::size_t>> pairSections(const std::vector<SectionBytes>& a,
                                                              const std::vector<SectionBytes>& b);

} // namespace twinscope::changes
