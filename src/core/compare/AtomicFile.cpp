#include "core/compare/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "core/compare/TempFileCleanup.h"
#include "core/pe/SystemFiles.h"

namespace twinscope::compare {

namespace {
// Written data is handed to the disk in steps of this size while more is being made, so
// that the wait for the disk at the end is short.
constexpr std::uint64_t kFlushStep = std::uint64_t{4} << 20;
} // namespace

AtomicFile::AtomicFile(const std::string& path) : target_(path)
{
    namespace fs = std::filesystem;
    const fs::path target = sys::pathOf(path);
    const auto existing = sys::statusOf(path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // A fresh short name beside the target, so that any name the target may have leaves room
    // for it, created exclusively with the usual permissions (0666 less the user's umask), as
    // a plain create of the target would have.
    std::random_device rd;
    const TerminatingSignalsHeld held; // created and registered as one
    for (int attempt = 0; attempt < 16 && file_ < 0; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, ".twinscope-%08x", static_cast<unsigned>(rd()));
        temp_ = sys::utf8Of(dir / name);
        file_ = sys::createExclusive(temp_, 0666);
        if (file_ < 0 && sys::lastError() != EEXIST)
            break;
    }
    if (file_ < 0) {
        error_ = sys::lastError();
        temp_.clear();
        return;
    }
    cleanupSlot_ = registerTempFile(temp_.c_str());
    if (existing)
        sys::setMode(file_, existing->mode); // the file keeps the permissions it had
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::write(std::string_view data)
{
    if (!good())
        return;
    while (!data.empty()) {
        const std::int64_t n = sys::writeAt(file_, data.data(), data.size(), written_);
        if (n <= 0) {
            fail(n < 0 ? sys::lastError() : ENOSPC);
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        written_ += static_cast<std::uint64_t>(n);
    }
    if (written_ - flushing_ >= kFlushStep) {
        sys::startFlush(file_, flushing_, written_ - flushing_);
        flushing_ = written_;
    }
}

bool AtomicFile::readAt(std::uint64_t offset, std::size_t length, char* out) const
{
    if (!good() || offset > written_ || length > written_ - offset)
        return false;
    while (length > 0) {
        const std::int64_t n = sys::readAt(file_, out, length, offset);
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
    if (file_ < 0)
        return false;
    // On disk before it takes the name: a crash never leaves an empty file behind a success.
    bool ok = good();
    if (ok && !sys::flushToDisk(file_)) {
        fail(sys::lastError());
        ok = false;
    }
    if (!sys::closeFileChecked(file_) && ok) {
        fail(sys::lastError());
        ok = false;
    }
    file_ = -1;
    const TerminatingSignalsHeld held; // renamed or removed, and forgotten, as one
    if (ok && !sys::replaceFile(temp_, target_)) {
        fail(sys::lastError());
        ok = false;
    }
    if (!ok)
        sys::removeFile(temp_);
    forgetTemp();
    return ok;
}

void AtomicFile::discard()
{
    const TerminatingSignalsHeld held;
    if (file_ >= 0) {
        sys::closeFile(file_);
        file_ = -1;
        sys::removeFile(temp_);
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
    return error_ != 0 ? sys::errorText(error_) : std::string();
}

std::string removeFileIfPresent(const std::string& path)
{
    // A file only: a folder of that name is never taken away.
    if (sys::removeFile(path))
        return {};
    return sys::errorText(sys::lastError());
}

} // namespace twinscope::compare
