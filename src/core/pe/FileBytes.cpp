/*
 * Holds a file as a reserved, inaccessible range of address space and fills it chunk by chunk,
 * with pread from a descriptor or memcpy from a private copy. readFileBytes and fromMemory reserve
 * the range, wrap it in a FileBytes that owns it, and set the remaining fields through
 * FileBytesAccess. From then on ensure looks for chunks not yet held and calls readChunk under
 * loadLock_, which fills a chunk and then publishes its flag in held_. stream goes round that
 * path: it copies held chunks and reads the others into the caller's buffer without marking them
 * held.
 */
#include "core/pe/FileBytes.h"

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace twinscope::pe {

namespace {

constexpr std::size_t kPageSize = 4096;
constexpr std::uint64_t kChunk = FileBytes::kChunkSize;

// Seconds and nanoseconds in one number, so that one comparison notices a change in either.
std::int64_t mtimeNs(const struct stat& st)
{
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Address space for `size` bytes, chunk-aligned and inaccessible until a chunk is read into
// it. Reserving costs no memory; nothing is committed until written. Returns the range and
// its length, or nullptr.
std::uint8_t* reserve(std::uint64_t size, std::size_t& mapped)
{
    // Rounds up to whole chunks: 3 MiB reserves 4 MiB. A size of 0 stays 0, a length mmap refuses,
    // so one page is taken instead.
    const std::uint64_t rounded = (size + kChunk - 1) / kChunk * kChunk;
    mapped = rounded == 0 ? kPageSize : static_cast<std::size_t>(rounded);
    // Over-reserve by one chunk and trim, for alignment.
    const std::size_t whole = mapped + kChunk;
    void* p = ::mmap(nullptr, whole, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    auto* base = static_cast<std::uint8_t*>(p);
    const auto at = reinterpret_cast<std::uintptr_t>(base);
    // The spare chunk guarantees an aligned start with mapped bytes after it. If base lies 0x1000
    // past a 2 MiB boundary, aligned is 0x1FF000 further on; that much is unmapped in front and
    // the remaining 0x1000 at the back.
    auto* aligned = reinterpret_cast<std::uint8_t*>((at + kChunk - 1) / kChunk * kChunk);
    if (aligned != base)
        ::munmap(base, static_cast<std::size_t>(aligned - base));
    const std::size_t tail = whole - static_cast<std::size_t>(aligned - base) - mapped;
    if (tail != 0)
        ::munmap(aligned + mapped, tail);
#ifdef MADV_HUGEPAGE
    // Only a hint, so the result is ignored: the range works with ordinary pages too.
    if (size >= kChunk)
        ::madvise(aligned, mapped, MADV_HUGEPAGE);
#endif
    return aligned;
}

// Owns one descriptor, so that early returns close it; a negative value means there is nothing to
// close. Copying is deleted because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Leaves -1 behind, so the destructor does not close a descriptor that now belongs to the
    // caller.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

} // namespace

// Friend of FileBytes through which the free functions here reach its private constructor and
// fields. Edits are made without a lock, so they belong before the object is handed out.
struct FileBytesAccess {
    static std::shared_ptr<const FileBytes> make(std::uint8_t* data, std::uint64_t size, std::size_t mapped,
                                                 int fd)
    {
        return std::shared_ptr<const FileBytes>(new FileBytes(data, size, mapped, fd));
    }
    static FileBytes& edit(const std::shared_ptr<const FileBytes>& bytes) { return const_cast<FileBytes&>(*bytes); }
    static void keep(FileBytes& bytes, std::span<const std::uint8_t> from)
    {
        bytes.memory_.reset(new std::uint8_t[from.empty() ? 1 : from.size()]);
        // The data pointer of an empty span may be null, which memcpy does not allow.
        if (!from.empty())
            std::memcpy(bytes.memory_.get(), from.data(), from.size());
    }
    static void opened(FileBytes& bytes, const struct stat& st)
    {
        // readChunk compares the file with this size and time to notice a change.
        bytes.identity_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        bytes.openedSize_ = st.st_size;
        bytes.openedMtimeNs_ = mtimeNs(st);
    }
    static bool firstByteThere(const FileBytes& bytes)
    {
        // Goes straight to readAt, so no chunk is committed or marked held for the probe.
        std::uint8_t probe = 0;
        return bytes.readAt(0, &probe, 1) == 1;
    }
};

FileBytes::FileBytes(std::uint8_t* data, std::uint64_t size, std::size_t mapped, int fd)
    : data_(data), size_(size), mapped_(mapped), fd_(fd)
{
    // Rounds up so that a partial last chunk has a flag too: 5 MiB needs 3.
    const std::uint64_t chunks = (size + kChunk - 1) / kChunk;
    held_.reset(new std::atomic<std::uint8_t>[chunks == 0 ? 1 : chunks]);
    for (std::uint64_t c = 0; c < (chunks == 0 ? 1 : chunks); ++c)
        held_[c].store(0, std::memory_order_relaxed);
}

FileBytes::~FileBytes()
{
    ::munmap(data_, mapped_);
    if (fd_ >= 0)
        ::close(fd_);
}

// Returns how many bytes it got. For bytes from memory the count is clipped to size_ and a short
// result is no change; for a file any short result sets changed_. pread takes its own offset, so
// threads can share the descriptor without moving a common position.
std::size_t FileBytes::readAt(std::uint64_t offset, std::uint8_t* to, std::size_t length) const
{
    if (fd_ < 0) {
        const std::uint64_t n = offset < size_ ? std::min<std::uint64_t>(length, size_ - offset) : 0;
        if (n != 0)
            std::memcpy(to, memory_.get() + offset, static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n);
    }
    std::size_t done = 0;
    // pread may deliver less than asked, so the loop goes on until the length is reached, the file
    // ends or an error other than an interrupting signal occurs.
    while (done < length) {
        const ssize_t got = ::pread(fd_, to + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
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
    // The last chunk may be partial: in a 5 MiB file chunk 2 begins at 4 MiB and holds 1 MiB.
    const auto length = static_cast<std::size_t>(size_ - begin < kChunk ? size_ - begin : kChunk);
    std::uint8_t* at = data_ + begin;
    // Fresh pages read as zero, so the part of a chunk the file no longer holds is zero.
    if (::mprotect(at, length, PROT_READ | PROT_WRITE) != 0)
        throw std::bad_alloc();
    readAt(begin, at, length);
    // Checked after the read, so that a size or time altered while it ran is noticed as well.
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || st.st_size != openedSize_ || mtimeNs(st) != openedMtimeNs_))
        changed_.store(true, std::memory_order_relaxed);
    // Once read, the chunk is read-only: nothing in the program can change what is shown.
    ::mprotect(at, length, PROT_READ);
    // Pairs with the acquire in chunkHeld: a thread that sees 1 also sees the bytes. It must stay
    // last, because readers then use the chunk without the lock.
    held_[chunk].store(1, std::memory_order_release);
}

void FileBytes::ensure(std::uint64_t offset, std::uint64_t length) const
{
    if (length == 0 || offset >= size_)
        return;
    // Comparing with size_ - offset avoids overflow in offset + length. As end is exclusive, end -
    // 1 keeps a range that stops on a chunk boundary from reading the next chunk.
    const std::uint64_t end = length < size_ - offset ? offset + length : size_;
    const std::uint64_t first = offset / kChunk, last = (end - 1) / kChunk;
    // Chunks already held are passed without taking the lock.
    std::uint64_t c = first;
    while (c <= last && chunkHeld(c))
        ++c;
    if (c > last)
        return;
    const std::lock_guard lock(loadLock_);
    // Another thread may have read a chunk while this one waited, so the flag is tested again.
    // Relaxed is enough, since readChunk sets flags with the same lock held.
    for (; c <= last; ++c)
        if (held_[c].load(std::memory_order_relaxed) == 0)
            readChunk(c);
}

std::span<const std::uint8_t> FileBytes::stream(std::uint64_t offset, std::span<std::uint8_t> buffer) const
{
    if (offset >= size_)
        return {};
    const std::uint64_t n = buffer.size() < size_ - offset ? buffer.size() : size_ - offset;
    const std::uint64_t end = offset + n;
    bool allHeld = true;
    for (std::uint64_t c = offset / kChunk; allHeld && c <= (end - 1) / kChunk; ++c)
        allHeld = chunkHeld(c);
    // This span points into the held range, not into buffer, so callers must use the returned
    // span.
    if (allHeld)
        return {data_ + offset, static_cast<std::size_t>(n)};
    std::uint64_t at = offset;
    while (at < end) {
        // Cuts the pass at chunk boundaries, as neighbours may differ in being held: 1 MiB to 5
        // MiB becomes pieces of 1, 2 and 1 MiB.
        const std::uint64_t chunkEnd = (at / kChunk + 1) * kChunk;
        const auto piece = static_cast<std::size_t>((chunkEnd < end ? chunkEnd : end) - at);
        std::uint8_t* to = buffer.data() + (at - offset);
        if (chunkHeld(at / kChunk)) {
            std::memcpy(to, data_ + at, piece);
        } else {
            const std::size_t got = readAt(at, to, piece);
            // Stops here, since going on would leave a gap of unread bytes inside the result.
            if (got < piece)
                return buffer.first(static_cast<std::size_t>(at - offset) + got);
        }
        at += piece;
    }
    return buffer.first(static_cast<std::size_t>(n));
}

std::shared_ptr<const FileBytes> FileBytes::fromMemory(std::span<const std::uint8_t> bytes)
{
    std::size_t mapped = 0;
    std::uint8_t* data = reserve(bytes.size(), mapped);
    if (data == nullptr)
        throw std::bad_alloc();
    // The descriptor -1 is what makes readAt copy from memory_.
    auto made = FileBytesAccess::make(data, bytes.size(), mapped, -1);
    FileBytesAccess::keep(FileBytesAccess::edit(made), bytes);
    return made;
}

ReadResult readFileBytes(const std::string& path)
{
    if (path.empty())
        return ReadError::CannotOpen;
    // O_NONBLOCK so that a FIFO named by the user cannot block us in open(); it is then
    // refused below as not a regular file, as are devices such as /dev/zero.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return ReadError::CannotOpen;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return ReadError::CannotOpen;
    if (st.st_size <= 0)
        return ReadError::Empty;
    // Keeps the rounding and the spare chunk in reserve from overflowing.
    if (static_cast<std::uint64_t>(st.st_size) > PTRDIFF_MAX / 2)
        return ReadError::CannotOpen;
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif

    std::size_t mapped = 0;
    std::uint8_t* data = reserve(static_cast<std::uint64_t>(st.st_size), mapped);
    if (data == nullptr)
        return ReadError::CannotOpen;
    // From here the FileBytes closes the descriptor and unmaps the range, also on the failures
    // below.
    auto made = FileBytesAccess::make(data, static_cast<std::uint64_t>(st.st_size), mapped, fd.release());
    // Must come before the first chunk is read, or readChunk would compare with zeros and report a
    // change.
    FileBytesAccess::opened(FileBytesAccess::edit(made), st);
    // The headers are parsed next; a file that has no first byte any more is empty.
    if (!FileBytesAccess::firstByteThere(*made))
        return ReadError::Empty;
    // readChunk throws when the pages cannot be made writable; callers get an error value instead.
    try {
        made->ensure(0, 1);
    } catch (const std::bad_alloc&) {
        return ReadError::CannotOpen;
    }
    return made;
}

// Examines the path afresh instead of taking a ReadError, so the answer describes the file as it
// is now.
std::string describeReadFailure(const std::string& path)
{
    if (path.empty())
        return "no file name given";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? "does not exist" : std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return "is a directory";
    if (!S_ISREG(st.st_mode))
        return "is not a regular file";
    if (st.st_size == 0)
        return "is empty";
    // Opened just to learn the system's reason from errno.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return std::strerror(errno);
    if (static_cast<std::uint64_t>(st.st_size) > PTRDIFF_MAX / 2)
        return "is too large";
    return "cannot be read";
}

// Uses the same two numbers that opened() records, so the result can be compared with
// FileBytes::identity().
std::optional<FileIdentity> identityOf(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace twinscope::pe
