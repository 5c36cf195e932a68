#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace twinscope::pe {

// Which file on disk: device and inode, as the file was when read (both 0 for bytes that
// came from memory). Paths can name one file in many ways; this cannot.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool known() const { return device != 0 || inode != 0; }
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The bytes of one file, held as they were read. The whole file has one page-aligned range
// of address space (so the low 12 bits of a position equal those of its file offset), but a
// chunk of it is read from the file only when something asks for bytes in it: opening a
// 4 GiB file costs no memory, and memory grows with what is parsed and shown. A chunk once
// read is never read again, so nothing parsed or shown changes when another program rewrites
// or truncates the file; bytes past its new end read as zero. Chunks not read yet are
// inaccessible memory, so a read that skipped ensure() faults instead of seeing zeros.
// Safe to use from several threads at once.
class FileBytes {
public:
    // Chunks are huge-page sized and aligned, so a chunk read is one page fault where the
    // system grants huge pages.
    static constexpr std::size_t kChunkSize = std::size_t{2} << 20;

    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    std::uint64_t size() const { return size_; }
    const FileIdentity& identity() const { return identity_; }

    // Makes bytes [offset, offset + length) (clipped to the file) readable, reading the
    // chunks that hold them on first use.
    void ensure(std::uint64_t offset, std::uint64_t length) const;
    // Those bytes, held until this object goes away.
    std::span<const std::uint8_t> view(std::uint64_t offset, std::uint64_t length) const
    {
        if (offset >= size_)
            return {};
        const std::uint64_t n = length < size_ - offset ? length : size_ - offset;
        ensure(offset, n);
        return {data_ + offset, static_cast<std::size_t>(n)};
    }
    // The whole file, every byte of it read. For small files and tests; code that walks big
    // files asks for views or streams.
    std::span<const std::uint8_t> bytes() const { return view(0, size_); }
    // The whole file's range without reading anything: only bytes made readable by ensure()
    // or view() may be read through it. For decoders that index by file position.
    std::span<const std::uint8_t> lazyBytes() const { return {data_, static_cast<std::size_t>(size_)}; }
    // The same with bytes [begin, end) read: for code that indexes by file position.
    std::span<const std::uint8_t> readable(std::uint64_t begin, std::uint64_t end) const
    {
        ensure(begin, end > begin ? end - begin : 0);
        return lazyBytes();
    }

    // Bytes [offset, offset + buffer.size()) for one pass over the file that keeps nothing:
    // straight from the held copy where every chunk they lie in was read already, otherwise
    // read from the file into `buffer` (chunks held are copied from the copy, so a pass sees
    // what is shown). Shorter than asked at the end of the file, or where the file on disk
    // has shrunk since it was opened.
    std::span<const std::uint8_t> stream(std::uint64_t offset, std::span<std::uint8_t> buffer) const;

    // Whether a read found the file on disk shorter or changed since it was opened: bytes
    // read since then may come from the new contents.
    bool changedOnDisk() const { return changed_.load(std::memory_order_relaxed); }

    // For fixtures and tests: a copy of bytes already in memory, read into the held range in
    // chunks on first use exactly as a file is, so that what runs on fixtures runs as on files.
    static std::shared_ptr<const FileBytes> fromMemory(std::span<const std::uint8_t> bytes);

private:
    friend struct FileBytesAccess;
    FileBytes(std::uint8_t* data, std::uint64_t size, std::size_t mapped, std::intptr_t file);
    bool chunkHeld(std::uint64_t chunk) const
    {
        return held_[chunk].load(std::memory_order_acquire) != 0;
    }
    void readChunk(std::uint64_t chunk) const; // with loadLock_ held
    std::size_t readAt(std::uint64_t offset, std::uint8_t* to, std::size_t length) const;

    std::uint8_t* data_;
    std::uint64_t size_;
    std::size_t mapped_; // length of the reserved range
    std::intptr_t file_; // the file the chunks come from (sys::FileHandle); -1 for bytes from memory
    std::unique_ptr<std::uint8_t[]> memory_; // the bytes from memory the chunks come from
    FileIdentity identity_;
    std::int64_t openedSize_ = 0;
    std::int64_t openedMtimeNs_ = 0;
    std::unique_ptr<std::atomic<std::uint8_t>[]> held_; // one per chunk
    mutable std::mutex loadLock_;
    mutable std::atomic<bool> changed_{false};
};

enum class ReadError {
    CannotOpen, // missing, unreadable, not a regular file, too large to hold, or a read failed
    Empty,      // nothing to hold (the platform cannot map an empty file either)
};

using ReadResult = std::variant<std::shared_ptr<const FileBytes>, ReadError>;

// Opens the file at `path` and reads its first chunk; the rest is read on first use.
ReadResult readFileBytes(const std::string& path);

// Why the file at `path` cannot be read, in a few words for a message after its path: "does
// not exist", "is a directory", "is not a regular file", "is empty", or the system's reason.
std::string describeReadFailure(const std::string& path);

// The file `path` names (following links), if there is one.
std::optional<FileIdentity> identityOf(const std::string& path);

} // namespace twinscope::pe
