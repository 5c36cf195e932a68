#pragma once

#include <cstddef>

namespace twinscope::compare {

// Zero-filled memory straight from the kernel for the few large, growing tables of a report.
// From 2 MiB on it is advised for transparent huge pages: filling tens of megabytes costs a
// few dozen page faults rather than thousands. Growing moves page tables instead of copying,
// and pages never touched are never cleared.
class LargeBuffer {
public:
    LargeBuffer() = default;
    explicit LargeBuffer(std::size_t bytes);
    ~LargeBuffer();
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }

    // At least `bytes` long afterwards, the content kept and the new bytes zero. Throws
    // std::bad_alloc when the memory cannot be had.
    void growTo(std::size_t bytes);

    // Gives back the memory of the whole pages within [from, to); they read as zero after.
    // Throws std::bad_alloc where the system cannot give them again.
    void release(std::size_t from, std::size_t to);

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace twinscope::compare
