/*
 * Holds one private anonymous mapping, which growTo() creates or enlarges and the destructor or a
 * move assignment unmaps. size_ is the mapped length after rounding, not the length asked for, and
 * must match the mapping because munmap and mremap are given it. Growing may move the memory, so
 * pointers taken from data() before it must be fetched again.
 */
#include "core/compare/LargeBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TWINSCOPE_THREAD_CHECKED 1
#endif
#endif
#ifndef TWINSCOPE_THREAD_CHECKED
#define TWINSCOPE_THREAD_CHECKED 0
#endif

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

// Only a hint: its result is ignored, since the memory works with small pages too.
void adviseHuge([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
}

} // namespace

LargeBuffer::LargeBuffer(std::size_t bytes) { growTo(bytes); }

LargeBuffer::~LargeBuffer()
{
    if (data_)
        ::munmap(data_, size_);
}

// The source is left without a mapping, so its destructor unmaps nothing.
LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept
{
    // Moving a buffer onto itself would otherwise unmap its own memory.
    if (this != &other) {
        if (data_)
            ::munmap(data_, size_);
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
#if defined(__SANITIZE_THREAD__) || TWINSCOPE_THREAD_CHECKED
    // The thread checker does not follow memory that mremap moves: copy instead.
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    if (data_) {
        std::memcpy(p, data_, size_);
        ::munmap(data_, size_);
    }
#else
    void* p = data_ ? ::mremap(data_, size_, length, MREMAP_MAYMOVE)
                    : ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // The members are still unchanged here, so after a failure the buffer keeps its old memory and
    // content.
    if (p == MAP_FAILED)
        throw std::bad_alloc();
#endif
    if (length >= kHugePage)
        adviseHuge(p, length);
    data_ = static_cast<char*>(p);
    size_ = length;
}

void LargeBuffer::release(std::size_t from, std::size_t to)
{
    // The start is rounded up and the end down, so that pages partly outside the range keep their
    // content: 100 to 9000 gives back only 4096 to 8192.
    from = (from + kPage - 1) / kPage * kPage;
    to = std::min(to, size_) / kPage * kPage;
    // The pages stay mapped and size_ stays as it is; only their content goes.
    if (data_ && from < to)
        ::madvise(data_ + from, to - from, MADV_DONTNEED);
}

} // namespace twinscope::compare
