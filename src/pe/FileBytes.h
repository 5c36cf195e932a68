#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

namespace twinscope::pe {

// An immutable, page-aligned copy of a whole file. Taking a private copy (instead of mapping
// the file) means another program that rewrites or truncates the file can neither crash us
// nor change what is shown. Page alignment keeps the low 12 bits of a position equal to
// those of its file offset.
class FileBytes {
public:
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    const std::uint8_t* data() const { return data_; }
    std::uint64_t size() const { return size_; }

    // For fixtures and tests: a copy of bytes already in memory.
    static std::shared_ptr<const FileBytes> fromMemory(std::span<const std::uint8_t> bytes);

private:
    friend struct FileBytesAccess;
    FileBytes(std::uint8_t* data, std::size_t size, std::size_t mapped)
        : data_(data), size_(size), mapped_(mapped)
    {
    }
    std::uint8_t* data_;
    std::size_t size_;
    std::size_t mapped_; // length of the memory mapping that holds the bytes
};

enum class ReadError {
    CannotOpen, // missing, unreadable, not a regular file, too large to hold, or a read failed
    Empty,      // nothing to hold (the platform cannot map an empty file either)
};

using ReadResult = std::variant<std::shared_ptr<const FileBytes>, ReadError>;

// One sequential read of the file at `path` into a fresh page-aligned buffer.
ReadResult readFileBytes(const std::string& path);

} // namespace twinscope::pe
