#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace twinscope::pe {

// An immutable, page-aligned copy of a whole file. Taking a private copy (instead of mapping
// the file) means another program that rewrites or truncates the file can neither crash us
// nor change what is shown. Page alignment keeps the low 12 bits of a position equal to
// those of its file offset.
// Which file on disk: device and inode, as the file was when read (both 0 for bytes that
// came from memory). Paths can name one file in many ways; this cannot.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool known() const { return device != 0 || inode != 0; }
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class FileBytes {
public:
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    const std::uint8_t* data() const { return data_; }
    std::uint64_t size() const { return size_; }
    const FileIdentity& identity() const { return identity_; }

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
    FileIdentity identity_;
};

enum class ReadError {
    CannotOpen, // missing, unreadable, not a regular file, too large to hold, or a read failed
    Empty,      // nothing to hold (the platform cannot map an empty file either)
};

using ReadResult = std::variant<std::shared_ptr<const FileBytes>, ReadError>;

// One sequential read of the file at `path` into a fresh page-aligned buffer.
ReadResult readFileBytes(const std::string& path);

// Why the file at `path` cannot be read, in a few words for a message after its path: "does
// not exist", "is a directory", "is not a regular file", "is empty", or the system's reason.
std::string describeReadFailure(const std::string& path);

// The file `path` names (following links), if there is one.
std::optional<FileIdentity> identityOf(const std::string& path);

} // namespace twinscope::pe
