#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace twinscope::compare {

// Text kept aside while a report is made: an unnamed temporary file (made in $TMPDIR, or /tmp,
// and unlinked at once), so that it is gone with the report or the program, whatever ends it.
// Text is appended and read back by offset.
class SpoolFile {
public:
    // Nothing when no such file can be made.
    static std::unique_ptr<SpoolFile> open();
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    // All of `text` at the end, or false (the file is full or failed; what was written of it
    // is not counted).
    bool append(std::string_view text);
    // `length` bytes from `offset` into `out`; false when they are not all there.
    bool readAt(std::uint64_t offset, std::size_t length, char* out) const;
    std::uint64_t size() const { return size_; }

private:
    explicit SpoolFile(std::intptr_t file) : file_(file) {}
    std::intptr_t file_; // sys::FileHandle
    std::uint64_t size_ = 0;
};

} // namespace twinscope::compare
