/*
 * Keeps text in a temporary file that grows at its end and can be read at any offset. Both
 * directions pass explicit positions, so reading never moves the place of the next append.
 */
#include "core/compare/SpoolFile.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace twinscope::compare {

std::unique_ptr<SpoolFile> SpoolFile::open()
{
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/twinscope-XXXXXX";
    // Fills in the X's within name itself, so the unlink below removes the right file; its storage
    // lasts until the destructor closes the descriptor.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    ::unlink(name.c_str());
    return std::unique_ptr<SpoolFile>(new SpoolFile(fd));
}

SpoolFile::~SpoolFile() { ::close(fd_); }

bool SpoolFile::append(std::string_view text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(size_ + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    // Advanced only after a complete write: a failed append leaves size_ alone, and the next one
    // overwrites its remains.
    size_ += text.size();
    return true;
}

bool SpoolFile::readAt(std::uint64_t offset, std::size_t length, char* out) const
{
    // Subtracting avoids overflow in offset + length. With size_ 100, offset 90 and length 20, 20
    // > 10 refuses.
    if (offset > size_ || length > size_ - offset)
        return false;
    for (std::size_t done = 0; done < length;) {
        const ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace twinscope::compare
