#include "pe/FileBytes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace twinscope::pe {

namespace {

constexpr std::size_t kPageSize = 4096;
// Largest single read request; Linux transfers at most about 2 GiB per call anyway.
constexpr std::size_t kReadChunk = std::size_t{1} << 30;

std::uint8_t* allocatePages(std::size_t size)
{
    // Deliberately uninitialised: every byte is overwritten by the read that follows.
    const std::size_t rounded = (size + kPageSize - 1) / kPageSize * kPageSize;
    return static_cast<std::uint8_t*>(std::aligned_alloc(kPageSize, rounded));
}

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
    static std::shared_ptr<const FileBytes> make(std::uint8_t* data, std::size_t size)
    {
        return std::shared_ptr<const FileBytes>(new FileBytes(data, size));
    }
};

FileBytes::~FileBytes() { std::free(data_); }

std::shared_ptr<const FileBytes> FileBytes::fromMemory(std::span<const std::uint8_t> bytes)
{
    std::uint8_t* data = allocatePages(bytes.size() == 0 ? 1 : bytes.size());
    if (data == nullptr)
        throw std::bad_alloc();
    if (!bytes.empty())
        std::memcpy(data, bytes.data(), bytes.size());
    return FileBytesAccess::make(data, bytes.size());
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
    std::uint8_t* data = allocatePages(expected);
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
            std::free(data);
            return ReadError::CannotOpen;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    if (done == 0) {
        std::free(data);
        return ReadError::Empty;
    }
    return FileBytesAccess::make(data, done);
}

} // namespace twinscope::pe
