#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace twinscope::pe {

// Names in PE files are arbitrary bytes; they are taken as Latin-1 and re-encoded, so any
// byte sequence turns into valid UTF-8.
std::string latin1ToUtf8(std::string_view bytes);

// Latin-1 to UTF-8 with control characters (C0, DEL, C1) and the backslash written as \xNN,
// so that a name in a file can neither break a line or a row, send escape sequences, nor pass
// for another name.
std::string printable(std::string_view bytes);

// Names longer than this are cut where a list shows them: a row stays one readable line.
constexpr std::size_t kMaxShownNameBytes = 1024;

// A name as a list cell shows it: `printable`, cut after kMaxShownNameBytes bytes of the name
// with an ellipsis to say so.
std::string shownName(std::string_view bytes);

} // namespace twinscope::pe
