#include "pe/FileBytes.h"

#include <cerrno>
#include <cstdlib>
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
constexpr std::size_t kHugePageSize = std::size_t{2} << 20;
// Largest single read request; Linux transfers at most about 2 GiB per call anyway.
constexpr std::size_t kReadChunk = std::size_t{1} << 30;

// Fresh anonymous memory for `size` bytes: page-aligned, and for large files backed by huge
// pages, which makes taking a copy of a large file several times faster (far fewer page
// faults). Returns the mapping and its length, or nullptr.
std::uint8_t* mapPages(std::size_t size, std::size_t& mapped)
{
    const std::size_t unit = size >= kHugePageSize ? kHugePageSize : kPageSize;
    mapped = (size + unit - 1) / unit * unit;
    if (mapped == 0)
        mapped = kPageSize;
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
#ifdef MADV_HUGEPAGE
    if (unit == kHugePageSize)
        ::madvise(p, mapped, MADV_HUGEPAGE);
#endif
    return static_cast<std::uint8_t*>(p);
}

// Once filled, the copy is read-only: nothing in the program can change what is shown.
void sealPages(std::uint8_t* data, std::size_t mapped) { ::mprotect(data, mapped, PROT_READ); }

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

private:
    int fd_;
};

} // namespace

struct FileBytesAccess {
    static std::shared_ptr<const FileBytes> make(std::uint8_t* data, std::size_t size,
                                                 std::size_t mapped, FileIdentity identity = {})
    {
        sealPages(data, mapped);
        auto* bytes = new FileBytes(data, size, mapped);
        bytes->identity_ = identity;
        return std::shared_ptr<const FileBytes>(bytes);
    }
};

FileBytes::~FileBytes() { ::munmap(data_, mapped_); }

std::shared_ptr<const FileBytes> FileBytes::fromMemory(std::span<const std::uint8_t> bytes)
{
    std::size_t mapped = 0;
    std::uint8_t* data = mapPages(bytes.size(), mapped);
    if (data == nullptr)
        throw std::bad_alloc();
    if (!bytes.empty())
        std::memcpy(data, bytes.data(), bytes.size());
    return FileBytesAccess::make(data, bytes.size(), mapped);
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
    if (static_cast<std::uint64_t>(st.st_size) > PTRDIFF_MAX / 2)
        return ReadError::CannotOpen;

    const auto expected = static_cast<std::size_t>(st.st_size);
    std::size_t mapped = 0;
    std::uint8_t* data = mapPages(expected, mapped);
    if (data == nullptr)
        return ReadError::CannotOpen;

    // The file may shrink while we read it; what was read is what we hold. Growth after the
    // fstat is ignored, so the copy is one consistent prefix of the file.
    std::size_t done = 0;
    while (done < expected) {
        const std::size_t want = expected - done < kReadChunk ? expected - done : kReadChunk;
        const ssize_t got = ::read(fd.get(), data + done, want);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ::munmap(data, mapped);
            return ReadError::CannotOpen;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    if (done == 0) {
        ::munmap(data, mapped);
        return ReadError::Empty;
    }
    return FileBytesAccess::make(data, done, mapped,
                                 {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
}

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
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return std::strerror(errno);
    if (static_cast<std::uint64_t>(st.st_size) > PTRDIFF_MAX / 2)
        return "is too large";
    return "cannot be read";
}

std::optional<FileIdentity> identityOf(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace twinscope::pe
