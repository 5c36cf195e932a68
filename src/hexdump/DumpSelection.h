#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace twinscope::hexdump {

// "Copy as Text": the character-column text of the bytes a selection of a dump touches (by
// their hex cell or their character cell), in order, without line breaks. Positions outside
// the dumped range are left out.
std::string selectedBytesAsText(std::string_view dump, std::size_t selectionStart,
                                std::size_t selectionEnd);

} // namespace twinscope::hexdump
