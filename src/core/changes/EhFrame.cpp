#include "core/changes/EhFrame.h"

#include <optional>
#include <string>

namespace twinscope::changes {

namespace {

// DWARF pointer encodings (the low nibble is the format, the high one how it is applied).
constexpr std::uint8_t kOmit = 0xFF;
constexpr std::uint8_t kPcRelative = 0x10;
constexpr std::uint8_t kUdata4 = 0x03, kSdata4 = 0x0B;

// Reads little-endian values and LEB128 numbers from [pos, end) of one section's bytes; every
// read past `end` fails the cursor instead of reading.
class Cursor {
public:
    Cursor(std::span<const std::uint8_t> bytes, std::uint64_t pos, std::uint64_t end) : bytes_(bytes), pos_(pos), end_(end) {}

    bool ok() const { return ok_; }
    std::uint64_t pos() const { return pos_; }

    std::uint64_t le(unsigned width)
    {
        if (!ok_ || end_ - pos_ < width) {
            ok_ = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i)
            v |= std::uint64_t{bytes_[pos_ + i]} << (8 * i);
        pos_ += width;
        return v;
    }
    std::uint64_t uleb()
    {
        std::uint64_t v = 0;
        for (unsigned shift = 0; ok_; shift += 7) {
            const std::uint64_t b = le(1);
            if (shift < 64)
                v |= (b & 0x7F) << shift;
            if ((b & 0x80) == 0 || shift > 70) {
                ok_ = ok_ && shift <= 70;
                break;
            }
        }
        return v;
    }
    std::string cstring()
    {
        std::string s;
        while (ok_) {
            const char c = static_cast<char>(le(1));
            if (c == '\0' || s.size() > 16) {
                ok_ = ok_ && c == '\0';
                break;
            }
            s += c;
        }
        return s;
    }
    void skip(std::uint64_t n)
    {
        if (!ok_ || end_ - pos_ < n)
            ok_ = false;
        else
            pos_ += n;
    }
    // Skips an encoded pointer; whether it was a self-relative 4-byte one, and where it lay.
    std::optional<std::uint64_t> relative4(std::uint8_t encoding)
    {
        const std::uint64_t at = pos_;
        switch (encoding & 0x0F) {
        case 0x00: skip(4); break; // absptr: 4 bytes in 32-bit images (8 bytes only in PE32+, which has no eh_frame)
        case 0x01: uleb(); break;
        case 0x02: case 0x0A: skip(2); break;
        case 0x03: case 0x0B: skip(4); break;
        case 0x04: case 0x0C: skip(8); break;
        case 0x09: uleb(); break; // sleb128: the same length as uleb128
        default: ok_ = false; return std::nullopt;
        }
        const std::uint8_t format = encoding & 0x0F;
        if (ok_ && (encoding & 0x70) == kPcRelative && (encoding & 0x80) == 0 && (format == kUdata4 || format == kSdata4))
            return at;
        return std::nullopt;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t pos_, end_;
    bool ok_ = true;
};

// What an entry needs from its common information entry.
struct Cie {
    std::uint8_t fdeEncoding = 0;  // absptr unless 'R' says otherwise
    std::uint8_t lsdaEncoding = kOmit;
    bool augmented = false;        // 'z': entries carry an augmentation length
};

// Whether `c` holds a CIE this reader understands, read into `cie`.
bool readCie(Cursor c, Cie& cie)
{
    cie = Cie{};
    const std::uint64_t version = c.le(1);
    const std::string augmentation = c.cstring();
    if (!c.ok() || (version != 1 && version != 3))
        return false;
    if (augmentation.find("eh") != std::string::npos)
        return false; // an old layout with an extra pointer: not read
    c.uleb();                                       // code alignment
    c.uleb();                                       // data alignment (sleb128, the same length)
    version == 1 ? static_cast<void>(c.le(1)) : static_cast<void>(c.uleb()); // return address column
    if (augmentation.empty() || augmentation[0] != 'z')
        return c.ok();
    cie.augmented = true;
    c.uleb(); // augmentation data length
    for (std::size_t i = 1; i < augmentation.size() && c.ok(); ++i) {
        switch (augmentation[i]) {
        case 'R': cie.fdeEncoding = static_cast<std::uint8_t>(c.le(1)); break;
        case 'L': cie.lsdaEncoding = static_cast<std::uint8_t>(c.le(1)); break;
        case 'P': {
            const auto encoding = static_cast<std::uint8_t>(c.le(1));
            c.relative4(encoding);
            break;
        }
        case 'S': case 'B': break;
        default: return false; // unknown: what follows cannot be read
        }
    }
    return c.ok();
}

} // namespace

std::vector<FrameEntry> ehFrameEntries(const std::vector<SectionBytes>& sections)
{
    std::vector<FrameEntry> out;
    for (const SectionBytes& s : sections) {
        // (A linker that keeps no string table cuts the name to its first 8 bytes.)
        if (s.name != ".eh_frame" && s.name != ".eh_fram")
            continue;
        const std::uint64_t n = s.bytes.size();
        std::optional<std::uint64_t> cieAt;
        Cie cie;
        bool haveCie = false;
        for (std::uint64_t pos = 0; n - pos >= 8 && out.size() < kMaxFrameEntries;) {
            Cursor head(s.bytes, pos, n);
            const std::uint64_t length = head.le(4);
            if (length == 0) { // a terminator: linked objects leave theirs among the records
                pos += 4;
                continue;
            }
            if (length == 0xFFFFFFFFu || length > n - pos - 4)
                break; // a 64-bit record, or one past the end
            const std::uint64_t end = pos + 4 + length;
            Cursor c(s.bytes, pos + 4, end);
            const std::uint64_t idField = c.pos();
            const std::uint64_t id = c.le(4);
            if (id == 0) {
                cieAt = pos;
                haveCie = readCie(c, cie);
            } else if (idField >= id) {
                const std::uint64_t owner = idField - id;
                if (owner != cieAt) { // most entries follow their own CIE; others are read again
                    cieAt = owner;
                    Cursor o(s.bytes, owner, n);
                    const std::uint64_t ownerLength = o.le(4);
                    haveCie = o.ok() && ownerLength >= 4 && ownerLength <= n - owner - 4 && o.le(4) == 0 &&
                              readCie(Cursor(s.bytes, owner + 8, owner + 4 + ownerLength), cie);
                }
                if (haveCie) {
                    const auto beginField = c.relative4(cie.fdeEncoding);
                    // The range: the same format, never relative; read where it is 4 bytes.
                    const std::uint8_t format = cie.fdeEncoding & 0x0F;
                    std::uint64_t pcRange = 0;
                    if (format == kSdata4 || format == kUdata4)
                        pcRange = c.le(4);
                    else
                        c.relative4(format);
                    std::uint64_t lsda = 0;
                    if (cie.augmented && cie.lsdaEncoding != kOmit) {
                        c.uleb();
                        if (const auto at = c.relative4(cie.lsdaEncoding))
                            lsda = s.rva + *at;
                    }
                    if (c.ok() && beginField) {
                        const std::uint64_t field = s.rva + *beginField;
                        const auto stored = static_cast<std::int32_t>(Cursor(s.bytes, *beginField, end).le(4));
                        const std::int64_t begin = static_cast<std::int64_t>(field) + stored;
                        if (begin >= 0 && begin <= 0xFFFFFFFF && field <= 0xFFFFFFFF && pcRange <= 0xFFFFFFFF)
                            out.push_back({static_cast<std::uint32_t>(field), static_cast<std::uint32_t>(begin),
                                           static_cast<std::uint32_t>(pcRange), static_cast<std::uint32_t>(lsda)});
                    }
                }
            }
            pos = end;
        }
    }
    return out;
}

} // namespace twinscope::changes
