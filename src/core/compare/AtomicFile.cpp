#include "core/compare/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/compare/TempFileCleanup.h"

namespace twinscope::compare {

namespace {
// Written data is handed to the disk in steps of this size while more is being made, so
// that the wait for the disk at the end is short.
constexpr std::uint64_t kFlushStep = std::uint64_t{4} << 20;
} // namespace

AtomicFile::AtomicFile(const std::string& path) : target_(path)
{
    namespace fs = std::filesystem;
    const fs::path target(path);
    struct stat existing {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0;
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // A fresh short name beside the target, so that any name the target may have leaves room
    // for it, created exclusively with the usual permissions (0666 less the user's umask), as
    // a plain create of the target would have.
    std::random_device rd;
    const TerminatingSignalsHeld held; // created and registered as one
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, ".twinscope-%08x", static_cast<unsigned>(rd()));
        temp_ = (dir / name).string();
        fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        error_ = errno;
        temp_.clear();
        return;
    }
    cleanupSlot_ = registerTempFile(temp_.c_str());
    if (replacing)
        ::fchmod(fd_, existing.st_mode & 07777); // the file keeps the permissions it had
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::write(std::string_view data)
{
    if (!good())
        return;
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail(n < 0 ? errno : ENOSPC);
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        written_ += static_cast<std::uint64_t>(n);
    }
#ifdef SYNC_FILE_RANGE_WRITE
    if (written_ - flushing_ >= kFlushStep) {
        ::sync_file_range(fd_, static_cast<off_t>(flushing_), static_cast<off_t>(written_ - flushing_),
                          SYNC_FILE_RANGE_WRITE);
        flushing_ = written_;
    }
#endif
}

bool AtomicFile::readAt(std::uint64_t offset, std::size_t length, char* out) const
{
    if (!good() || offset > written_ || length > written_ - offset)
        return false;
    while (length > 0) {
        const ssize_t n = ::pread(fd_, out, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

void AtomicFile::fail(int error)
{
    if (!failed_)
        error_ = error;
    failed_ = true;
}

bool AtomicFile::commit()
{
    if (fd_ < 0)
        return false;
    // On disk before it takes the name: a crash never leaves an empty file behind a success.
    bool ok = good();
    if (ok && ::fsync(fd_) != 0) {
        fail(errno);
        ok = false;
    }
    if (::close(fd_) != 0 && ok) {
        fail(errno);
        ok = false;
    }
    fd_ = -1;
    const TerminatingSignalsHeld held; // renamed or removed, and forgotten, as one
    if (ok && std::rename(temp_.c_str(), target_.c_str()) != 0) {
        fail(errno);
        ok = false;
    }
    if (!ok)
        ::unlink(temp_.c_str());
    forgetTemp();
    return ok;
}

void AtomicFile::discard()
{
    const TerminatingSignalsHeld held;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlink(temp_.c_str());
    }
    forgetTemp();
}

void AtomicFile::forgetTemp()
{
    unregisterTempFile(cleanupSlot_);
    cleanupSlot_ = -1;
    temp_.clear();
}

std::string AtomicFile::errorText() const
{
    return error_ != 0 ? std::strerror(error_) : std::string();
}

std::string removeFileIfPresent(const std::string& path)
{
    // unlink() and not a general remove: a folder of that name is never taken away.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR)
        return {};
    return std::strerror(errno);
}

} // namespace twinscope::compare
