#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/pe/PeImage.h"

namespace twinscope::changes {

// The import address table slots of one file with what each imports ("KERNEL32.DLL!ExitProcess",
// "WS2_32.DLL!#23"), sorted by RVA: code that calls through a slot calls that function, wherever
// the table lies.
std::vector<std::pair<std::uint32_t, std::string>> importSlotNames(const pe::PeImage& image);

// A DLL that only one file imports and that only the other imports under a name alike but for
// its digits ("GGML.V0.7.0.DLL", "GGML.V0.9.0.DLL") is the same library with a new version in
// its name: the second file's slots are named after the first's, so that calls through them
// stay the same imports.
void nameRenamedDllsAlike(const std::vector<std::pair<std::uint32_t, std::string>>& first,
                          std::vector<std::pair<std::uint32_t, std::string>>& second);

} // namespace twinscope::changes
