#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/pe/PdbFile.h"
#include "core/pe/Symbols.h"

namespace twinscope::pe {

struct PeImage;

// The image's CodeView record ("RSDS"): the identity and path of the program database the
// linker wrote beside it.
struct CodeViewRecord {
    PdbIdentity identity;
    std::string path; // as the linker wrote it, often a Windows path; at most kMaxPdbPathLength
};
constexpr std::size_t kMaxPdbPathLength = 4096;

std::optional<CodeViewRecord> codeViewRecord(const PeImage& image);

// Gives `image` its names: the COFF symbol table's, and a program database's where one is
// found, at the path the CodeView record names (when it is absolute here) or under that file
// name beside the image, whichever matches first. Only regular files whose names end in
// ".pdb" are opened. One that does not match the image is listed with the reason and not read.
void attachSymbols(PeImage& image);

// Gives `image` the names of the program database at `path` instead of the one found. Refused
// with the reason, naming both files, when it cannot be read or does not match the image.
std::optional<std::string> useProgramDatabase(PeImage& image, const std::string& path);

} // namespace twinscope::pe
