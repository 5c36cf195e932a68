#pragma once

#include <cstddef>
#include <string_view>

namespace twinscope::compare {

// Zero-filled memory straight from the kernel for the few large, growing tables of a report,
// advised for transparent huge pages: filling tens of megabytes costs a few dozen page faults
// rather than thousands, growing moves page tables instead of copying, and pages never
// touched are never cleared.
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

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Text that only grows at its end (or is cut back), of any length.
class LargeText {
public:
    void append(std::string_view s)
    {
        reserveMore(s.size());
        s.copy(buffer_.data() + size_, s.size());
        size_ += s.size();
    }
    void append(std::size_t count, char c);
    void truncate(std::size_t size)
    {
        if (size < size_)
            size_ = size;
    }
    void clear() { size_ = 0; }

    const char* data() const { return buffer_.data(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {buffer_.data(), size_}; }
    operator std::string_view() const { return view(); }

private:
    void reserveMore(std::size_t extra)
    {
        if (buffer_.size() - size_ < extra)
            grow(extra);
    }
    void grow(std::size_t extra);

    LargeBuffer buffer_;
    std::size_t size_ = 0;
};

} // namespace twinscope::compare
