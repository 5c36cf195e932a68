/*
 * Turns raw name bytes from a PE file into UTF-8 for display. Bytes are handled one at a time as
 * Latin-1, and the printable form escapes the ones that could disturb a row.
 */
#include "core/pe/NameText.h"

namespace twinscope::pe {

namespace {

void appendLatin1(std::string& out, unsigned char c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else {
        // Two-byte UTF-8: the top two bits go into the lead byte and the low six into the next, so
        // 0xE9 becomes C3 A9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void appendEscaped(std::string& out, unsigned char c)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '\\';
    out += 'x';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

} // namespace

std::string latin1ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes)
        appendLatin1(out, static_cast<unsigned char>(ch));
    return out;
}

std::string printable(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Compared as unsigned, since a plain char may be negative from 0x80 up. A line feed comes
        // out as \x0A.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == '\\')
            appendEscaped(out, c);
        else
            appendLatin1(out, c);
    }
    return out;
}

std::string shownName(std::string_view bytes)
{
    if (bytes.size() <= kMaxShownNameBytes)
        return printable(bytes);
    // Cut before escaping, so the cut cannot split an escape or a UTF-8 sequence. The appended
    // bytes are the ellipsis in UTF-8.
    return printable(bytes.substr(0, kMaxShownNameBytes)) + "\xE2\x80\xA6";
}

} // namespace twinscope::pe
