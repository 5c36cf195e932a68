#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace twinscope::compare {

// A file written under a temporary name beside its target and renamed into place only when
// complete, so that a failure never leaves a half-written file under the target's name (nor
// spoils an earlier one). Dropped without commit(), nothing of it remains; nor does it when
// the program is interrupted, once removeTempFilesOnSignals() was called. The target is
// written as named: links are resolved by the caller (ReportTarget).
class AtomicFile {
public:
    explicit AtomicFile(const std::string& path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // False once anything failed: the temporary file could not be made or written.
    bool good() const { return file_ >= 0 && !failed_; }

    void write(std::string_view data);
    // Copies `length` bytes written at `offset` into `out`; false when they cannot be read.
    bool readAt(std::uint64_t offset, std::size_t length, char* out) const;

    // On disk, then under the target's name; false (and nothing left behind) on any failure.
    bool commit();
    // Removes the temporary file.
    void discard();

    // The system's reason for the first failure, empty when none.
    std::string errorText() const;

private:
    void fail(int error);
    void forgetTemp();

    std::string target_;
    std::string temp_;
    std::intptr_t file_ = -1; // sys::FileHandle
    int cleanupSlot_ = -1; // the temporary file's place among those removed on a signal
    int error_ = 0;
    bool failed_ = false;
    std::uint64_t written_ = 0;
    std::uint64_t flushing_ = 0; // what was handed to the disk so far
};

// Removes the file if there is one (never a folder). Empty when none remains, otherwise the
// system's reason.
std::string removeFileIfPresent(const std::string& path);

} // namespace twinscope::compare
