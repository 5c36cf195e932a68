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

} // namespace twinscope::changes
