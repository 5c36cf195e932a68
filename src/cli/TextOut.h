#pragma once

#include <string>
#include <string_view>

namespace twinscope::cli {

// Names in PE files are arbitrary bytes; they are taken as Latin-1 and re-encoded, so any
// byte sequence turns into valid UTF-8.
std::string latin1ToUtf8(std::string_view bytes);

// For terminal output: Latin-1 to UTF-8 with control characters (C0, DEL, C1) written as
// \xNN, so that a name in a file can neither break a line nor send escape sequences.
std::string printable(std::string_view bytes);

// For terminal output of a path the user gave: kept as it is when it is valid UTF-8 (control
// characters still escaped), otherwise shown as `printable` shows names.
std::string printablePath(std::string_view path);

} // namespace twinscope::cli
