#pragma once

#include <string>
#include <string_view>

namespace twinscope::compare {

// Writes `content` to a temporary file beside `path` and renames it into place, so that a
// failure never leaves a half-written file under that name (nor spoils an earlier one).
bool writeFileAtomically(const std::string& path, std::string_view content);

// Removes the file if there is one; true when none remains.
bool removeFileIfPresent(const std::string& path);

} // namespace twinscope::compare
