#include "compare/DifferencesReport.h"

#include <algorithm>
#include <deque>
#include <string_view>
#include <array>
#include <memory>
#include <filesystem>
#include <type_traits>
#include <unordered_map>

#include "compare/DifferenceListing.h"

namespace twinscope::compare {

namespace {

// `s` cut or padded with spaces to `width`.
void appendLset(LargeText& out, std::string_view s, std::size_t width)
{
    const std::string_view kept = s.substr(0, width);
    out.append(kept);
    out.append(width - kept.size(), ' ');
}

// The report's address: 8 digits and ":" for a 32-bit image, the whole text for a 64-bit one.
std::string_view reportAddress(const InstructionText& insn, pe::Arch arch)
{
    if (arch == pe::Arch::Pe32 && insn.address.size() > 9)
        return insn.address.substr(insn.address.size() - 9);
    return insn.address;
}

// Blocks overlap heavily (each starts 72 bytes back and the search resumes 10 bytes on) and
// most of their rows repeat earlier ones, so a side walks on instruction lengths alone, kept
// by position, and formats an instruction only for a line not seen before, keeping that too
// (by position and address, which is all the text depends on). Positions are indexed in
// pages allocated as they are touched.
// How a side renders an instruction as its half of a report line.
using ColumnsOf = void (*)(LargeText&, const InstructionText&, pe::Arch);

class DecodeCache {
public:
    DecodeCache(const pe::PeImage& image, const InstructionFormatter& formatter, ColumnsOf columns)
        : image_(image), formatter_(formatter), columns_(columns)
    {
    }

    // The length consumed at `eip` (0: nothing can be decoded) and whether it is an "FFFF" pair.
    InstructionFormatter::Step step(std::uint64_t eip)
    {
        Slot& slot = slotAt(eip);
        if (!slot.stepKnown) {
            slot.step = formatter_.step({image_.bytes(), eip, 0, image_.arch});
            slot.stepKnown = true;
        }
        return slot.step;
    }

    // The side's half of a line for the instruction at `eip` shown at `va` (only where step()
    // is not 0).
    std::string_view columns(std::uint64_t eip, std::uint64_t va)
    {
        Slot& slot = slotAt(eip);
        if (slot.index < 0 || slot.va != va) {
            DecoderRecord r{image_.bytes(), eip, va, image_.arch};
            slot.va = va;
            slot.index = static_cast<std::int64_t>(arena_.size());
            if (formatter_.formatInstruction(r, text_))
                columns_(arena_, text_, image_.arch);
            slot.length = static_cast<std::uint32_t>(arena_.size() - static_cast<std::size_t>(slot.index));
        }
        return arena_.view().substr(static_cast<std::size_t>(slot.index), slot.length);
    }

    // Listings only move forward: what lies before a block's start is never asked for again,
    // so its pages go, and memory stays with the blocks' window rather than the file's size.
    void dropBelow(std::uint64_t eip)
    {
        const std::uint64_t page = eip >> kPageBits;
        for (auto it = pages_.begin(); it != pages_.end();) {
            if (it->first < page) {
                spare_.push_back(std::move(it->second));
                it = pages_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::span<const std::uint8_t> bytes(std::uint64_t eip, std::uint8_t length) const
    {
        return image_.bytes().subspan(eip, length);
    }

private:
    static constexpr unsigned kPageBits = 12;
    static constexpr std::uint64_t kPageMask = (std::uint64_t{1} << kPageBits) - 1;
    struct Slot {
        InstructionFormatter::Step step;
        bool stepKnown = false;
        std::int64_t index = -1; // where the rendering starts in arena_
        std::uint32_t length = 0;
        std::uint64_t va = 0;
    };
    using Page = std::array<Slot, std::size_t{1} << kPageBits>;

    Slot& slotAt(std::uint64_t eip)
    {
        auto& page = pages_[eip >> kPageBits];
        if (!page) {
            // A page let go is taken again: its memory is already mapped in.
            if (spare_.empty()) {
                page = std::make_unique<Page>();
            } else {
                page = std::move(spare_.back());
                spare_.pop_back();
                page->fill(Slot{});
            }
        }
        return (*page)[eip & kPageMask];
    }

    const pe::PeImage& image_;
    const InstructionFormatter& formatter_;
    ColumnsOf columns_;
    std::unordered_map<std::uint64_t, std::unique_ptr<Page>> pages_;
    std::vector<std::unique_ptr<Page>> spare_;
    LargeText arena_; // every rendering, one after another
    InstructionText text_; // the instruction being rendered
};

// Everything a block's next row depends on.
struct WalkState {
    std::uint64_t eip1 = 0, va1 = 0, eip2 = 0, va2 = 0;
    std::int64_t balance = 0;
    friend bool operator==(const WalkState&, const WalkState&) = default;
};

struct WalkStateHash {
    std::size_t operator()(const WalkState& s) const
    {
        std::uint64_t h = s.eip1 * 0x9E3779B97F4A7C15ull;
        for (std::uint64_t v : {s.va1, s.eip2, s.va2, static_cast<std::uint64_t>(s.balance)})
            h = (h ^ v) * 0x100000001B3ull + (h >> 29);
        return static_cast<std::size_t>(h);
    }
};

// The states of one block's path and their row numbers: at most 73 of them, so a small open
// table that is emptied by bumping a generation, with no allocation per block.
class PathIndex {
public:
    void clear() { ++generation_; }
    void insert(const WalkState& s, int row)
    {
        for (std::size_t i = slotOf(s);; i = (i + 1) & kMask) {
            Slot& slot = slots_[i];
            if (slot.generation != generation_) {
                slot = {s, row, generation_};
                return;
            }
            if (slot.state == s)
                return; // keep the first row that reached it
        }
    }
    std::optional<int> find(const WalkState& s) const
    {
        for (std::size_t i = slotOf(s);; i = (i + 1) & kMask) {
            const Slot& slot = slots_[i];
            if (slot.generation != generation_)
                return std::nullopt;
            if (slot.state == s)
                return slot.row;
        }
    }

private:
    static constexpr std::size_t kSlots = 256; // over three times the states of a block
    static constexpr std::size_t kMask = kSlots - 1;
    struct Slot {
        WalkState state;
        int row = 0;
        std::uint64_t generation = 0;
    };
    static std::size_t slotOf(const WalkState& s) { return WalkStateHash{}(s) & kMask; }
    std::array<Slot, kSlots> slots_{};
    std::uint64_t generation_ = 1;
};

enum class LineKind : std::uint8_t { Both, FirstOnly, SecondOnly };

// Each line of the report once: an open-addressing table of the lines' places in the report
// text, for the hundreds of thousands of lines a large report checks. No allocation per line,
// one probe sequence per lookup.
class LineSet {
public:
    // Adds the line at `offset` of `text` unless an equal line is there; true when added.
    bool insert(const LargeText& text, std::uint64_t offset, std::uint64_t length, std::uint64_t hash)
    {
        if ((count_ + 1) * 4 > capacity_ * 3)
            grow();
        const std::string_view line = text.view().substr(offset, length);
        Entry* entries = reinterpret_cast<Entry*>(table_.data());
        for (std::size_t i = hash & (capacity_ - 1);; i = (i + 1) & (capacity_ - 1)) {
            Entry& e = entries[i];
            if (!e.used) {
                e = {hash, offset, length, true};
                ++count_;
                return true;
            }
            if (e.hash == hash && e.length == length && text.view().substr(e.offset, e.length) == line)
                return false;
        }
    }

private:
    struct Entry {
        std::uint64_t hash;
        std::uint64_t offset;
        std::uint64_t length;
        bool used;
    };
    static_assert(std::is_trivially_copyable_v<Entry>);

    void grow()
    {
        const std::size_t capacity = std::max<std::size_t>(capacity_ * 2, 1 << 14);
        LargeBuffer table(capacity * sizeof(Entry)); // all zero: every entry unused
        Entry* fresh = reinterpret_cast<Entry*>(table.data());
        const Entry* old = reinterpret_cast<const Entry*>(table_.data());
        for (std::size_t k = 0; k < capacity_; ++k)
            if (old[k].used)
                for (std::size_t i = old[k].hash & (capacity - 1);; i = (i + 1) & (capacity - 1))
                    if (!fresh[i].used) {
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

} // namespace

ReportBuild buildDifferencesReport(const pe::PeImage& first, const pe::PeImage& second,
                                   const InstructionFormatter& formatter, std::uint64_t position1,
                                   std::uint64_t position2, std::int64_t count,
                                   bool excludeHeader, std::uint64_t maxBlocks)
{
    ReportBuild out;
    if (excludeHeader) {
        const std::uint64_t skip = headerSkip(first, second, count);
        position1 += skip;
        position2 += skip;
        count -= static_cast<std::int64_t>(skip);
    }

    out.text.append("     " + fileNamePart(first.path) + std::string(64, ' ') + fileNamePart(second.path));
    out.lineCount = 1;
    out.text.append("\r\n\r\n");
    ++out.lineCount;

    const std::string secondOnlyPrefix =
        std::string(first.arch == pe::Arch::Pe32 ? 70 : 78, ' ') + "|  ";
    const ColumnsOf firstColumns = [](LargeText& out, const InstructionText& i, pe::Arch arch) {
        out.append(reportAddress(i, arch));
        out.append("  ");
        appendLset(out, i.bytes, 20);
        out.append("  ");
        appendLset(out, i.text, 36);
        out.append(" |  ");
    };
    const ColumnsOf secondColumns = [](LargeText& out, const InstructionText& i, pe::Arch arch) {
        out.append(reportAddress(i, arch));
        out.append("  ");
        appendLset(out, i.bytes, 20);
        out.append("  ");
        out.append(i.text);
    };

    LineSet seenLines; // each line once, under the first block that showed it
    DecodeCache c1(first, formatter, firstColumns), c2(second, formatter, secondColumns);
    auto endLine = [&] {
        out.text.append("\r\n");
        ++out.lineCount;
    };
    auto emit = [&](LineKind kind, const WalkState& at) {
        const std::string_view left =
            kind == LineKind::SecondOnly ? std::string_view(secondOnlyPrefix) : c1.columns(at.eip1, at.va1);
        const std::string_view right =
            kind == LineKind::FirstOnly ? std::string_view() : c2.columns(at.eip2, at.va2);
        // The line goes straight into the report; it is taken back if it was there already.
        const std::uint64_t start = out.text.size();
        out.text.append(left);
        out.text.append(right);
        const std::string_view line = out.text.view().substr(start);
        if (seenLines.insert(out.text, start, line.size(), std::hash<std::string_view>{}(line)))
            endLine();
        else
            out.text.truncate(start);
    };

    // Whether two instructions show the same opcode bytes text ("FFFF" pairs always do).
    auto sameBytes = [&](std::uint64_t eip1, InstructionFormatter::Step a, std::uint64_t eip2,
                         InstructionFormatter::Step b) {
        if (a.ffPair || b.ffPair)
            return a.ffPair && b.ffPair;
        if (a.length != b.length)
            return false;
        const auto x = c1.bytes(eip1, a.length), y = c2.bytes(eip2, b.length);
        return std::equal(x.begin(), x.end(), y.begin());
    };
    // One row of a block: false when the decoder gives 0 (the block ends).
    auto step = [&](WalkState& s) {
        if (s.balance == 0) {
            const auto a = c1.step(s.eip1);
            if (a.length == 0)
                return false;
            const auto b = c2.step(s.eip2);
            if (b.length == 0)
                return false;
            if (!sameBytes(s.eip1, a, s.eip2, b)) {
                emit(LineKind::Both, s);
                s.balance = static_cast<std::int64_t>(a.length) - b.length;
            }
            s.eip1 += a.length;
            s.va1 += a.length;
            s.eip2 += b.length;
            s.va2 += b.length;
        } else if (s.balance > 0) {
            const auto b = c2.step(s.eip2);
            if (b.length == 0)
                return false;
            emit(LineKind::SecondOnly, s);
            s.balance -= b.length;
            s.eip2 += b.length;
            s.va2 += b.length;
        } else {
            const auto a = c1.step(s.eip1);
            if (a.length == 0)
                return false;
            emit(LineKind::FirstOnly, s);
            s.balance += a.length;
            s.eip1 += a.length;
            s.va1 += a.length;
        }
        return true;
    };

    // The previous block's path: its state before each row, the state after its last row,
    // and whether it ended early. A block that reaches a state of that path walks the same
    // rows from there, whose lines are all repeats: it jumps to the end of that path and only
    // walks on for the rows it has left.
    std::vector<WalkState> prevPath, path;
    bool prevEndedEarly = false;
    PathIndex indexes[2];
    PathIndex* prevIndex = &indexes[0];
    PathIndex* index = &indexes[1];

    std::int64_t remaining = count;
    while (remaining > 0) {
        const auto found = firstDifferenceIn(first, second, position1, position2, remaining);
        if (!found)
            break;
        const std::uint64_t diff1 = position1 + *found;
        const std::uint64_t diff2 = position2 + *found;
        remaining -= static_cast<std::int64_t>(*found);

        const ListingOrigin o1 = listingOrigin(first, diff1, false);
        const ListingOrigin o2 = listingOrigin(second, diff2, false);
        WalkState s{o1.start, o1.address, o2.start, o2.address, 0};
        c1.dropBelow(o1.start);
        c2.dropBelow(o2.start);
        path.clear();
        bool endedEarly = false;
        int row = 0;
        while (row < kReportBlockRows) {
            if (const auto joined = prevIndex->find(s)) {
                const int from = *joined;
                const int left = kReportBlockRows - row;
                const int prevRows = static_cast<int>(prevPath.size()) - 1;
                // The shared rows: all repeats of the previous block's lines.
                const int shared = std::min(left, prevRows - from);
                path.insert(path.end(), prevPath.begin() + from, prevPath.begin() + from + shared);
                row += shared;
                s = prevPath[from + shared];
                if (row < kReportBlockRows && prevEndedEarly) {
                    endedEarly = true; // the same state gives the same end
                    break;
                }
                prevIndex->clear(); // the rows left lie past the previous block's path
                continue;
            }
            path.push_back(s);
            if (!step(s)) {
                path.pop_back();
                endedEarly = true;
                break;
            }
            ++row;
        }
        path.push_back(s); // the state after the last row
        index->clear();
        for (std::size_t r = 0; r < path.size(); ++r)
            index->insert(path[r], static_cast<int>(r));
        std::swap(prevPath, path);
        std::swap(prevIndex, index);
        prevEndedEarly = endedEarly;

        position1 = diff1 + kReportResume;
        position2 = diff2 + kReportResume;
        remaining -= static_cast<std::int64_t>(kReportResume);
        out.text.append(kReportSeparatorWidth, '-');
        endLine();
        ++out.blocks;
        out.cursorAfter = {position1, position2, remaining};
        if (maxBlocks != 0 && out.blocks > maxBlocks) {
            out.abandoned = true;
            out.text.clear();
            out.lineCount = 0;
            return out;
        }
    }
    out.cursorAfter = {};
    return out;
}

std::string withTxtExtension(const std::string& name)
{
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
        return name;
    return name + ".txt";
}

std::string fileNamePart(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

} // namespace twinscope::compare
