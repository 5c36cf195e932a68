#pragma once

#include <string>
#include <string_view>

#include "core/pe/NameText.h"

namespace twinscope::cli {

// Names are shown as the window shows them: Latin-1, control characters escaped.
using pe::latin1ToUtf8;
using pe::printable;

// For terminal output of a path the user gave: kept as it is when it is valid UTF-8 (control
// characters still escaped), otherwise shown as `printable` shows names.
std::string printablePath(std::string_view path);

} // namespace twinscope::cli
