#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "core/pe/FileBytes.h"

namespace twinscope::pe {

// Little-endian values from a buffer the caller has already sized.
inline std::uint16_t le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Bounds-checked little-endian reads over a file's bytes. Every read of file data goes
// through here: an offset or width that does not fit answers "nothing" instead of reading on.
// Over a file, each read first makes its bytes readable (FileBytes reads chunks on first use).
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    explicit ByteReader(const FileBytes& file) : bytes_(file.lazyBytes()), file_(&file) {}

    std::uint64_t size() const { return bytes_.size(); }

    bool contains(std::uint64_t offset, std::uint64_t length) const
    {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }

    // Little-endian unsigned value of `width` bytes (1..8), when all of them lie in the data.
    std::optional<std::uint64_t> le(std::uint64_t offset, unsigned width) const
    {
        if (width == 0 || width > 8 || !contains(offset, width))
            return std::nullopt;
        ready(offset, width);
        std::uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i)
            v |= std::uint64_t{bytes_[offset + i]} << (8 * i);
        return v;
    }

    std::optional<std::uint16_t> u16(std::uint64_t offset) const
    {
        auto v = le(offset, 2);
        return v ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*v)) : std::nullopt;
    }
    std::optional<std::uint32_t> u32(std::uint64_t offset) const
    {
        auto v = le(offset, 4);
        return v ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v)) : std::nullopt;
    }

    // The loader maps headers into a zero-filled page, so header fields that run past the
    // end of a tiny file read as zero there. Only header reads use this.
    std::uint64_t leOrZero(std::uint64_t offset, unsigned width) const
    {
        std::uint64_t v = 0;
        if (offset < bytes_.size())
            ready(offset, width);
        for (unsigned i = 0; i < width && i < 8; ++i)
            if (contains(offset + i, 1) && offset + i >= offset)
                v |= std::uint64_t{bytes_[offset + i]} << (8 * i);
        return v;
    }

    // The part of [offset, offset + length) that lies in the data (possibly empty).
    std::span<const std::uint8_t> clipped(std::uint64_t offset, std::uint64_t length) const
    {
        if (offset >= bytes_.size())
            return {};
        const std::uint64_t avail = bytes_.size() - offset;
        const std::uint64_t n = length < avail ? length : avail;
        ready(offset, n);
        return bytes_.subspan(offset, n);
    }

private:
    void ready(std::uint64_t offset, std::uint64_t length) const
    {
        if (file_ != nullptr)
            file_->ensure(offset, length);
    }

    std::span<const std::uint8_t> bytes_;
    const FileBytes* file_ = nullptr;
};

} // namespace twinscope::pe
