#include "core/compare/LargeBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "core/pe/SystemFiles.h"

namespace twinscope::compare {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

// Below a huge page, whole small pages: a huge page would clear 2 MiB for a few bytes used.
std::size_t roundUp(std::size_t bytes)
{
    const std::size_t unit = bytes < kHugePage ? kPage : kHugePage;
    // 5000 bytes become 8192, and 3 MiB become 4 MiB. Near the top of the range the sum wraps to a
    // small number, which the next check catches.
    const std::size_t rounded = (bytes + unit - 1) / unit * unit;
    if (rounded < bytes)
        throw std::bad_alloc();
    return rounded;
}

} // namespace

LargeBuffer::LargeBuffer(std::size_t bytes) { growTo(bytes); }

LargeBuffer::~LargeBuffer()
{
    if (data_)
        sys::releaseSpace(data_, size_);
}

// The source is left without a mapping, so its destructor unmaps nothing.
LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept
{
    if (this != &other) {
        if (data_)
            sys::releaseSpace(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void LargeBuffer::growTo(std::size_t bytes)
{
    if (bytes <= size_)
        return;
    const std::size_t length = roundUp(bytes);
    void* p = data_ ? sys::growSpace(data_, size_, length) : sys::allocateSpace(length);
    if (p == nullptr)
        throw std::bad_alloc();
    if (length >= kHugePage)
        sys::preferHugePages(p, length);
    data_ = static_cast<char*>(p);
    size_ = length;
}

void LargeBuffer::release(std::size_t from, std::size_t to)
{
    from = (from + kPage - 1) / kPage * kPage;
    to = std::min(to, size_) / kPage * kPage;
    // Pages that could not be made usable again would fault on the next write: out of memory.
    if (data_ && from < to && !sys::discardPages(data_ + from, to - from))
        throw std::bad_alloc();
}

} // namespace twinscope::compare
