/*
 * Holds a file's bytes in a reserved address range that is filled chunk by chunk as parts are
 * asked for. readFileBytes opens and checks the file, and fromMemory wraps a copied buffer; after
 * that both are read the same way. ensure finds the missing chunks and has readChunk load them
 * under a lock, while stream passes bytes on without loading chunks into the range. Every read of
 * the source goes through readAt, which notes when it yields less than expected, so that a file
 * changed since it was opened can be told.
 */
#include "core/pe/FileBytes.h"

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "core/pe/SystemFiles.h"

namespace twinscope::pe {

namespace {

constexpr std::size_t kPageSize = 4096;
constexpr std::uint64_t kChunk = FileBytes::kChunkSize;

// Address space for `size` bytes, chunk-aligned and inaccessible until a chunk is read into
// it. Reserving costs no memory; nothing is committed until written. Returns the range and
// its length, or nullptr.
std::uint8_t* reserve(std::uint64_t size, std::size_t& mapped)
{
    // Rounds up to whole chunks: one byte takes one chunk, kChunk + 1 bytes take two. A size of 0
    // would round to an empty range, so a single page is reserved instead.
    const std::uint64_t rounded = (size + kChunk - 1) / kChunk * kChunk;
    mapped = rounded == 0 ? kPageSize : static_cast<std::size_t>(rounded);
    auto* aligned = static_cast<std::uint8_t*>(sys::reserveSpace(mapped, kChunk));
    if (aligned != nullptr && size >= kChunk)
        sys::preferHugePages(aligned, mapped);
    return aligned;
}

// Closes the handle on every early return of the functions below. After release the new owner
// closes it, and the destructor is left with kNoFile.
class OpenFile {
public:
    explicit OpenFile(sys::FileHandle file) : file_(file) {}
    ~OpenFile() { sys::closeFile(file_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    sys::FileHandle get() const { return file_; }
    sys::FileHandle release()
    {
        const sys::FileHandle file = file_;
        file_ = sys::kNoFile;
        return file;
    }

private:
    sys::FileHandle file_;
};

} // namespace

// The steps by which a FileBytes is built and filled in before it is handed out as const. Casting
// the const away in edit is allowed because make creates the object itself as non-const.
struct FileBytesAccess {
    static std::shared_ptr<const FileBytes> make(std::uint8_t* data, std::uint64_t size, std::size_t mapped,
                                                 sys::FileHandle file)
    {
        return std::shared_ptr<const FileBytes>(new FileBytes(data, size, mapped, file));
    }
    static FileBytes& edit(const std::shared_ptr<const FileBytes>& bytes) { return const_cast<FileBytes&>(*bytes); }
    static void keep(FileBytes& bytes, std::span<const std::uint8_t> from)
    {
        bytes.memory_.reset(new std::uint8_t[from.empty() ? 1 : from.size()]);
        if (!from.empty())
            std::memcpy(bytes.memory_.get(), from.data(), from.size());
    }
    // Records the size and time of change that readChunk compares against after each chunk it
    // reads from the file.
    static void opened(FileBytes& bytes, const sys::FileStatus& st)
    {
        bytes.identity_ = st.identity;
        bytes.openedSize_ = static_cast<std::int64_t>(st.size);
        bytes.openedMtimeNs_ = st.modifiedNs;
    }
    static bool firstByteThere(const FileBytes& bytes)
    {
        std::uint8_t probe = 0;
        return bytes.readAt(0, &probe, 1) == 1;
    }
};

FileBytes::FileBytes(std::uint8_t* data, std::uint64_t size, std::size_t mapped, std::intptr_t file)
    : data_(data), size_(size), mapped_(mapped), file_(file)
{
    // One flag per chunk, a partial last chunk included, and at least one flag for an empty
    // buffer. All start at 0, meaning not yet read.
    const std::uint64_t chunks = (size + kChunk - 1) / kChunk;
    held_.reset(new std::atomic<std::uint8_t>[chunks == 0 ? 1 : chunks]);
    for (std::uint64_t c = 0; c < (chunks == 0 ? 1 : chunks); ++c)
        held_[c].store(0, std::memory_order_relaxed);
}

// Spans that point into the range, such as those stream returns for held chunks, end with the
// object.
FileBytes::~FileBytes()
{
    sys::releaseSpace(data_, mapped_);
    sys::closeFile(file_);
}

// Reads from the memory copy when there is no file, else from the file, repeating because one read
// may deliver less than asked. A file read that stops early, at the end or on an error, sets
// changed_ and returns the count so far. From memory the count is just clipped: 4 bytes at offset
// 10 of 12 give 2.
std::size_t FileBytes::readAt(std::uint64_t offset, std::uint8_t* to, std::size_t length) const
{
    if (file_ == sys::kNoFile) {
        const std::uint64_t n = offset < size_ ? std::min<std::uint64_t>(length, size_ - offset) : 0;
        if (n != 0)
            std::memcpy(to, memory_.get() + offset, static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n);
    }
    std::size_t done = 0;
    while (done < length) {
        const std::int64_t got = sys::readAt(file_, to + done, length - done, offset + done);
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    if (done < length)
        changed_.store(true, std::memory_order_relaxed);
    return done;
}

void FileBytes::readChunk(std::uint64_t chunk) const
{
    const std::uint64_t begin = chunk * kChunk;
    // The last chunk may be short: with a size of kChunk + 5, chunk 1 has 5 bytes.
    const auto length = static_cast<std::size_t>(size_ - begin < kChunk ? size_ - begin : kChunk);
    std::uint8_t* at = data_ + begin;
    // Fresh pages read as zero, so the part of a chunk the file no longer holds is zero.
    if (!sys::makeWritable(at, length))
        throw std::bad_alloc();
    readAt(begin, at, length);
    // The status is taken after the read, so a change of size or time made while reading is
    // noticed too. Memory copies have no status to compare.
    if (file_ != sys::kNoFile) {
        const auto st = sys::statusOf(file_);
        if (!st || static_cast<std::int64_t>(st->size) != openedSize_ || st->modifiedNs != openedMtimeNs_)
            changed_.store(true, std::memory_order_relaxed);
    }
    // Once read, the chunk is read-only: nothing in the program can change what is shown.
    sys::makeReadOnly(at, length);
    // Set last and with release order, so that a thread which sees the flag through an acquiring
    // load also sees the bytes. If makeWritable fails, the flag stays 0 and a later call tries
    // again.
    held_[chunk].store(1, std::memory_order_release);
}

// Makes a range readable, clipped to the file's size; an empty range or one past the end does
// nothing. It throws std::bad_alloc if a chunk gets no memory.
void FileBytes::ensure(std::uint64_t offset, std::uint64_t length) const
{
    if (length == 0 || offset >= size_)
        return;
    // Comparing length with what is left avoids an overflow of offset + length when the caller
    // passes a huge length.
    const std::uint64_t end = length < size_ - offset ? offset + length : size_;
    // end - 1 is the last byte wanted, so a range ending on a chunk border does not load the next
    // chunk: offset 0 with length kChunk needs chunk 0 alone.
    const std::uint64_t first = offset / kChunk, last = (end - 1) / kChunk;
    std::uint64_t c = first;
    // Ranges already loaded are answered here without taking the lock.
    while (c <= last && chunkHeld(c))
        ++c;
    if (c > last)
        return;
    const std::lock_guard lock(loadLock_);
    // Each flag is tested again under the lock, since another thread may have loaded the chunk
    // while this one waited. The lock gives the ordering, so a relaxed load is enough.
    for (; c <= last; ++c)
        if (held_[c].load(std::memory_order_relaxed) == 0)
            readChunk(c);
}

// Returns a view of the range itself when all its chunks are held, else the part of the buffer it
// filled. Callers must therefore use the returned span, not the buffer, and keep both buffer and
// object alive meanwhile. Chunks read here are not marked as held.
std::span<const std::uint8_t> FileBytes::stream(std::uint64_t offset, std::span<std::uint8_t> buffer) const
{
    if (offset >= size_)
        return {};
    const std::uint64_t n = buffer.size() < size_ - offset ? buffer.size() : size_ - offset;
    const std::uint64_t end = offset + n;
    bool allHeld = true;
    for (std::uint64_t c = offset / kChunk; allHeld && c <= (end - 1) / kChunk; ++c)
        allHeld = chunkHeld(c);
    if (allHeld)
        return {data_ + offset, static_cast<std::size_t>(n)};
    std::uint64_t at = offset;
    while (at < end) {
        // Pieces are cut at chunk borders, so each comes wholly from a held chunk or wholly from
        // the source. Starting 10 bytes before a border, the first piece is at most 10 bytes.
        const std::uint64_t chunkEnd = (at / kChunk + 1) * kChunk;
        const auto piece = static_cast<std::size_t>((chunkEnd < end ? chunkEnd : end) - at);
        std::uint8_t* to = buffer.data() + (at - offset);
        if (chunkHeld(at / kChunk)) {
            std::memcpy(to, data_ + at, piece);
        } else {
            const std::size_t got = readAt(at, to, piece);
            // A short read ends the stream: the span covers the earlier pieces plus what this one
            // got.
            if (got < piece)
                return buffer.first(static_cast<std::size_t>(at - offset) + got);
        }
        at += piece;
    }
    return buffer.first(static_cast<std::size_t>(n));
}

// The bytes are copied, so the caller's buffer may go afterwards. The range is still filled
// through readChunk, with the copy as its source.
std::shared_ptr<const FileBytes> FileBytes::fromMemory(std::span<const std::uint8_t> bytes)
{
    std::size_t mapped = 0;
    std::uint8_t* data = reserve(bytes.size(), mapped);
    if (data == nullptr)
        throw std::bad_alloc();
    // The -1 has to equal sys::kNoFile, because readAt and readChunk tell a memory copy from a
    // file by that value.
    auto made = FileBytesAccess::make(data, bytes.size(), mapped, -1);
    FileBytesAccess::keep(FileBytesAccess::edit(made), bytes);
    return made;
}

ReadResult readFileBytes(const std::string& path)
{
    if (path.empty())
        return ReadError::CannotOpen;
    // A FIFO named by the user cannot block us in opening it; it is then refused below as not
    // a regular file, as are devices such as /dev/zero.
    OpenFile file(sys::openForReading(path));
    if (file.get() == sys::kNoFile)
        return ReadError::CannotOpen;
    // The status comes from the open handle, not the path, so the checks hold for the very file
    // that will be read even if the path is replaced meanwhile.
    const auto st = sys::statusOf(file.get());
    if (!st || st->kind != sys::FileKind::Regular)
        return ReadError::CannotOpen;
    if (st->size == 0)
        return ReadError::Empty;
    // Also keeps the size within what the signed openedSize_ can hold.
    if (st->size > PTRDIFF_MAX / 2)
        return ReadError::CannotOpen;

    std::size_t mapped = 0;
    std::uint8_t* data = reserve(st->size, mapped);
    if (data == nullptr)
        return ReadError::CannotOpen;
    auto made = FileBytesAccess::make(data, st->size, mapped, file.release());
    // Must come before ensure, since readChunk compares the file's status with the values stored
    // here.
    FileBytesAccess::opened(FileBytesAccess::edit(made), *st);
    // The headers are parsed next; a file that has no first byte any more is empty.
    if (!FileBytesAccess::firstByteThere(*made))
        return ReadError::Empty;
    // Asking for one byte loads the whole first chunk; a lack of memory becomes a read error here
    // instead of an exception.
    try {
        made->ensure(0, 1);
    } catch (const std::bad_alloc&) {
        return ReadError::CannotOpen;
    }
    return made;
}

// Looks at the path afresh, so it describes the file as it is now, not as it was when a read
// failed. The checks go from the most specific reason to the last line, which is reached when none
// of them explains the failure.
std::string describeReadFailure(const std::string& path)
{
    if (path.empty())
        return "no file name given";
    const auto st = sys::statusOf(path);
    if (!st) {
        // Taken straight after the failed call, before another system call can overwrite it.
        const int error = sys::lastError();
        return error == ENOENT ? "does not exist" : sys::errorText(error);
    }
    if (st->kind == sys::FileKind::Directory)
        return "is a directory";
    if (st->kind != sys::FileKind::Regular)
        return "is not a regular file";
    if (st->size == 0)
        return "is empty";
    OpenFile file(sys::openForReading(path));
    if (file.get() == sys::kNoFile)
        return sys::errorText(sys::lastError());
    if (st->size > PTRDIFF_MAX / 2)
        return "is too large";
    return "cannot be read";
}

// Follows the path as it stands now, so the answer can differ from the identity stored when a
// FileBytes was opened from the same path.
std::optional<FileIdentity> identityOf(const std::string& path)
{
    const auto st = sys::statusOf(path);
    if (!st)
        return std::nullopt;
    return st->identity;
}

} // namespace twinscope::pe
