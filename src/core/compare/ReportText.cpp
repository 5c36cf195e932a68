#include "core/compare/ReportText.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "core/compare/LargeBuffer.h"

namespace twinscope::compare {

bool StringSink::readBack(std::uint64_t offset, std::size_t length, char* out)
{
    if (offset > text_.size() || length > text_.size() - offset)
        return false;
    text_.copy(out, length, static_cast<std::size_t>(offset));
    return true;
}

namespace {

// The kept lines by hash: an open table of each line's hash and offset in the text. Nothing
// is allocated per line, and with one word per line of the first 4 GiB of text (two words
// for lines after that) the table is quick to fill.
template <typename Word>
class LineSet {
public:
    // Adds a line unless `same(offset)` tells that the line of the same hash at that offset
    // equals it; true when added.
    template <typename Same>
    bool insert(std::uint64_t hash, std::uint64_t offset, Same same)
    {
        if ((count_ + 1) * 4 > capacity_ * 3)
            grow();
        auto* entries = reinterpret_cast<Entry*>(table_.data());
        const Word h = static_cast<Word>(hash);
        for (std::size_t i = h & (capacity_ - 1);; i = (i + 1) & (capacity_ - 1)) {
            Entry& e = entries[i];
            if (e.offset == 0) { // (no line starts at 0: the header is there)
                e = {h, static_cast<Word>(offset)};
                ++count_;
                return true;
            }
            if (e.hash == h && same(e.offset))
                return false;
        }
    }

    template <typename Same>
    bool contains(std::uint64_t hash, Same same) const
    {
        if (count_ == 0)
            return false;
        const auto* entries = reinterpret_cast<const Entry*>(table_.data());
        const Word h = static_cast<Word>(hash);
        for (std::size_t i = h & (capacity_ - 1);; i = (i + 1) & (capacity_ - 1)) {
            const Entry& e = entries[i];
            if (e.offset == 0)
                return false;
            if (e.hash == h && same(e.offset))
                return true;
        }
    }

private:
    struct Entry {
        Word hash;
        Word offset;
    };

    void grow()
    {
        // The first table takes a huge page (where there are such) and holds a large report.
        const std::size_t capacity = capacity_ == 0 ? (std::size_t{2} << 20) / sizeof(Entry) : capacity_ * 2;
        LargeBuffer table(capacity * sizeof(Entry)); // all zero: every entry unused
        auto* fresh = reinterpret_cast<Entry*>(table.data());
        const auto* old = reinterpret_cast<const Entry*>(table_.data());
        for (std::size_t k = 0; k < capacity_; ++k)
            if (old[k].offset != 0)
                for (std::size_t i = old[k].hash & (capacity - 1);; i = (i + 1) & (capacity - 1))
                    if (fresh[i].offset == 0) {
                        fresh[i] = old[k];
                        break;
                    }
        table_ = std::move(table);
        capacity_ = capacity;
    }

    LargeBuffer table_;
    std::size_t capacity_ = 0;
    std::size_t count_ = 0;
};

// The latest text in two buffers used in turn: a line is wholly in one of them; when the
// current one is full, it is written out and the other, written out long before, takes over.
constexpr std::size_t kBufferSize = std::size_t{256} << 10;

} // namespace

struct ReportText::Impl {
    explicit Impl(ReportSink& s) : sink(s) {}

    struct Buffer {
        std::unique_ptr<char[]> data{new char[kBufferSize]};
        std::uint64_t start = 0; // offset in the text of data[0]
        std::size_t used = 0;
    };

    ReportSink& sink;
    Buffer current, previous;
    LineSet<std::uint32_t> lines;     // lines starting in the first 4 GiB
    LineSet<std::uint64_t> farLines;  // the others

    std::uint64_t size() const { return current.start + current.used; }

    void flushCurrent()
    {
        if (current.used != 0)
            sink.write(std::string_view(current.data.get(), current.used));
        std::swap(current, previous);
        current.start = previous.start + previous.used;
        current.used = 0;
    }

    // The text at (offset, length), from memory or read back into `copy`; empty when it
    // cannot be had.
    std::string_view textAt(std::uint64_t offset, std::size_t length, char* copy)
    {
        for (const Buffer* b : {&current, &previous})
            if (offset >= b->start && offset + length <= b->start + b->used)
                return {b->data.get() + (offset - b->start), length};
        if (sink.readBack(offset, length, copy))
            return {copy, length};
        return {};
    }

    void put(const char* data, std::size_t count)
    {
        if (current.used + count > kBufferSize)
            throw std::length_error("report line too long");
        std::memcpy(current.data.get() + current.used, data, count);
        current.used += count;
    }
};

ReportText::ReportText(ReportSink& sink) : impl_(std::make_unique<Impl>(sink)) {}

ReportText::~ReportText() = default;

void ReportText::writeLine(std::string_view line)
{
    Impl& m = *impl_;
    if (m.current.used + line.size() + 2 > kBufferSize) {
        m.flushCurrent();
        if (line.size() + 2 > kBufferSize) { // (a header naming very long file names)
            m.sink.write(line);
            m.sink.write("\r\n");
            m.current.start += line.size() + 2;
            ++lines_;
            return;
        }
    }
    m.put(line.data(), line.size());
    m.put("\r\n", 2);
    ++lines_;
}

char* ReportText::beginLine()
{
    Impl& m = *impl_;
    if (m.current.used + kMaxLine + 2 > kBufferSize)
        m.flushCurrent();
    return m.current.data.get() + m.current.used;
}

bool ReportText::endLineOnce(std::size_t length)
{
    Impl& m = *impl_;
    if (length > kMaxLine)
        throw std::length_error("report line too long");
    return keepOnce(length, hashLine({m.current.data.get() + m.current.used, length}));
}

bool ReportText::addLineOnce(std::string_view line, std::uint64_t hash)
{
    if (line.size() > kMaxLine)
        throw std::length_error("report line too long");
    line.copy(beginLine(), line.size());
    return keepOnce(line.size(), hash);
}

// A 64-bit hash of a line, sixteen bytes a step.
std::uint64_t ReportText::hashLine(std::string_view s)
{
    auto mix = [](std::uint64_t a, std::uint64_t b) {
        const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
        return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
    };
    constexpr std::uint64_t k0 = 0xA0761D6478BD642Full, k1 = 0xE7037ED1A0B428DBull;
    std::uint64_t h = 0x243F6A8885A308D3ull ^ s.size();
    const char* p = s.data();
    std::size_t n = s.size();
    for (; n >= 16; p += 16, n -= 16) {
        std::uint64_t a, b;
        std::memcpy(&a, p, 8);
        std::memcpy(&b, p + 8, 8);
        h = mix(a ^ h ^ k0, b ^ k1);
    }
    unsigned char tail[16] = {};
    std::memcpy(tail, p, n);
    std::uint64_t a, b;
    std::memcpy(&a, tail, 8);
    std::memcpy(&b, tail + 8, 8);
    return mix(mix(a ^ h ^ k0, b ^ k1), k1 ^ s.size());
}

bool ReportText::keepOnce(std::size_t length, std::uint64_t hash)
{
    Impl& m = *impl_;
    const std::uint64_t start = m.size();
    const std::string_view line(m.current.data.get() + m.current.used, length);
    // An earlier line equals this one when its text starts with this one's and ends there.
    auto same = [&](std::uint64_t offset) {
        char copy[kMaxLine + 1];
        const std::string_view earlier = m.textAt(offset, length + 1, copy);
        return earlier.size() == length + 1 && earlier.back() == '\r' && earlier.substr(0, length) == line;
    };
    const bool kept = start <= UINT32_MAX ? m.lines.insert(hash, start, same)
                                          : !m.lines.contains(hash, same) && m.farLines.insert(hash, start, same);
    if (!kept)
        return false;
    m.current.used += length;
    m.put("\r\n", 2);
    ++lines_;
    return true;
}

void ReportText::finish()
{
    Impl& m = *impl_;
    if (m.current.used != 0)
        m.flushCurrent();
}

} // namespace twinscope::compare
