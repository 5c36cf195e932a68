#include "compare/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace twinscope::compare {

namespace {
// Written data is handed to the disk in steps of this size while more is being made, so
// that the wait for the disk at the end is short.
constexpr std::uint64_t kFlushStep = std::uint64_t{4} << 20;
} // namespace

AtomicFile::AtomicFile(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // A link is written through: the file it names is replaced, the link stays.
    fs::path target(path);
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (ec)
            return;
        target = resolved;
    }
    target_ = target.string();
    struct stat existing {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0;
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // A fresh name beside the target, created exclusively with the usual permissions
    // (0666 less the user's umask), as a plain create of the target would have.
    std::random_device rd;
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(rd()));
        temp_ = (dir / ("." + target.filename().string() + suffix)).string();
        fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST)
            return;
    }
    if (fd_ >= 0 && replacing)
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
            failed_ = true;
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

bool AtomicFile::commit()
{
    if (fd_ < 0)
        return false;
    // On disk before it takes the name: a crash never leaves an empty file behind a success.
    bool ok = good() && ::fsync(fd_) == 0;
    if (::close(fd_) != 0)
        ok = false;
    fd_ = -1;
    if (ok && std::rename(temp_.c_str(), target_.c_str()) != 0)
        ok = false;
    if (!ok)
        ::unlink(temp_.c_str());
    temp_.clear();
    return ok;
}

void AtomicFile::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlink(temp_.c_str());
    }
    temp_.clear();
}

bool removeFileIfPresent(const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return !std::filesystem::exists(path, ec);
}

} // namespace twinscope::compare
