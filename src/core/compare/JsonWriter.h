#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace twinscope::compare {

// JSON text appended to a string as it is made, for the core, which has no JSON library.
// Objects and arrays are indented two blanks a level, one member or element a line; a container
// opened as `inlined` (and everything inside it) stays on one line, so that a long list of
// small objects reads one per line.
//
// Strings are UTF-8. Quotes, backslashes and control characters (C0, DEL and C1) are escaped,
// as are U+2028 and U+2029, which some JavaScript parsers take for line ends; a byte that is
// not part of a valid UTF-8 sequence becomes U+FFFD, so the document is valid whatever text it
// is given.
class JsonWriter {
  public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    void beginObject(bool inlined = false) { open('{', inlined); }
    void endObject() { close('}'); }
    void beginArray(bool inlined = false) { open('[', inlined); }
    void endArray() { close(']'); }

    // The key of the next member of the object open now.
    void key(std::string_view name)
    {
        separate();
        appendQuoted(out_, name);
        out_ += inlined() ? ":" : ": ";
        afterKey_ = true;
    }

    void value(std::string_view text)
    {
        separate();
        appendQuoted(out_, text);
    }
    void value(const char* text) { value(std::string_view(text)); }
    void value(const std::string& text) { value(std::string_view(text)); }
    void null()
    {
        separate();
        out_ += "null";
    }
    void value(bool on)
    {
        separate();
        out_ += on ? "true" : "false";
    }
    void value(std::uint64_t number)
    {
        separate();
        out_ += std::to_string(number);
    }
    void value(std::int64_t number)
    {
        separate();
        out_ += std::to_string(number);
    }

    template <typename T> void member(std::string_view name, const T& v)
    {
        key(name);
        value(v);
    }

    // Ends the document with a line end (every container must be closed).
    void finish() { out_ += '\n'; }

    static void appendQuoted(std::string& out, std::string_view text);

  private:
    struct Level {
        bool inlined = false;
        bool empty = true;
    };

    bool inlined() const { return !levels_.empty() && levels_.back().inlined; }

    // What goes before a value or a key: a comma after an earlier one, and in a container laid
    // out on lines a line end and the indentation. A value after its key goes straight on.
    void separate()
    {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        if (levels_.empty())
            return;
        Level& level = levels_.back();
        if (!level.empty)
            out_ += ',';
        level.empty = false;
        if (!level.inlined)
            newLine(levels_.size());
    }

    void open(char bracket, bool inlined)
    {
        separate();
        out_ += bracket;
        levels_.push_back({inlined || this->inlined(), true});
    }

    void close(char bracket)
    {
        const Level level = levels_.back();
        levels_.pop_back();
        if (!level.inlined && !level.empty)
            newLine(levels_.size());
        out_ += bracket;
    }

    void newLine(std::size_t depth)
    {
        out_ += '\n';
        out_.append(2 * depth, ' ');
    }

    std::string& out_;
    std::vector<Level> levels_;
    bool afterKey_ = false;
};

// The code point of the UTF-8 sequence at `at`, which moves past it. A byte that does not start
// a valid sequence (a stray continuation byte, an overlong form, a surrogate, a cut-off
// sequence) stands for U+FFFD on its own. Shared by the report writers, whose texts come from
// files and from the user's paths.
constexpr std::uint32_t kReplacementCharacter = 0xFFFD;
inline std::uint32_t decodeUtf8(std::string_view text, std::size_t& at)
{
    const auto byteAt = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byteAt(at);
    std::size_t length = 1;
    std::uint32_t codePoint = c;
    std::uint32_t least = 0; // the smallest code point of a sequence this long
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        codePoint = c & 0x1Fu;
        least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        codePoint = c & 0x0Fu;
        least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        codePoint = c & 0x07u;
        least = 0x10000;
    } else if (c >= 0x80) {
        ++at;
        return kReplacementCharacter;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k >= text.size() || (byteAt(at + k) & 0xC0) != 0x80) {
            ++at;
            return kReplacementCharacter;
        }
        codePoint = (codePoint << 6) | (byteAt(at + k) & 0x3Fu);
    }
    if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        ++at;
        return kReplacementCharacter;
    }
    at += length;
    return codePoint;
}

// A code point as UTF-8.
inline void appendUtf8(std::string& out, std::uint32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

inline void JsonWriter::appendQuoted(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t at = 0; at < text.size();) {
        const std::uint32_t c = decodeUtf8(text, at);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
                out += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4)
                    out += kHex[(c >> shift) & 0xF];
            } else {
                appendUtf8(out, c);
            }
        }
    }
    out += '"';
}

} // namespace twinscope::compare
