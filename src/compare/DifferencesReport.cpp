#include "compare/DifferencesReport.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <array>
#include <filesystem>

#include "compare/CachedFormatter.h"
#include "compare/DifferenceListing.h"
#include "compare/ReportText.h"

namespace twinscope::compare {

namespace {

// The report's address: 8 digits and ":" for a 32-bit image, the whole text for a 64-bit one.
std::string_view reportAddress(const InstructionText& insn, pe::Arch arch)
{
    if (arch == pe::Arch::Pe32 && insn.address.size() > 9)
        return insn.address.substr(insn.address.size() - 9);
    return insn.address;
}

// A line's pieces written one after another into its space.
struct LineOut {
    char* at;
    void put(std::string_view s)
    {
        std::memcpy(at, s.data(), s.size());
        at += s.size();
    }
    // `s` cut or padded with spaces to `width`.
    void lset(std::string_view s, std::size_t width)
    {
        const std::string_view kept = s.substr(0, width);
        put(kept);
        std::memset(at, ' ', width - kept.size());
        at += width - kept.size();
    }
};

// The longest line: the first file's columns (or the prefix standing for them), then the
// second file's with the longest instruction text.
constexpr std::size_t kFirstColumnsWidth = 17 + 2 + 20 + 2 + 36 + 4;
static_assert(kFirstColumnsWidth + 17 + 2 + 20 + 2 + sizeof(InstructionText::textBuffer) <= ReportText::kMaxLine);

// One side's half of a report line.
void putFirstColumns(LineOut& out, const InstructionText& i, pe::Arch arch)
{
    out.put(reportAddress(i, arch));
    out.put("  ");
    out.lset(i.bytes, 20);
    out.put("  ");
    out.lset(i.text, 36);
    out.put(" |  ");
}

void putSecondColumns(LineOut& out, const InstructionText& i, pe::Arch arch)
{
    out.put(reportAddress(i, arch));
    out.put("  ");
    out.lset(i.bytes, 20);
    out.put("  ");
    out.put(i.text);
}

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

} // namespace

namespace {
const std::string kSeparator(kReportSeparatorWidth, '-');
}

ReportBuild buildDifferencesReport(const pe::PeImage& first, const pe::PeImage& second,
                                   const InstructionFormatter& formatter, std::uint64_t position1,
                                   std::uint64_t position2, std::int64_t count,
                                   bool excludeHeader, std::uint64_t maxBlocks, ReportSink& sink)
{
    ReportBuild out;
    if (excludeHeader) {
        const std::uint64_t skip = headerSkip(first, second, count);
        position1 += skip;
        position2 += skip;
        count -= static_cast<std::int64_t>(skip);
    }

    ReportText text(sink);
    text.writeLine("     " + fileNamePart(first.path) + std::string(64, ' ') + fileNamePart(second.path));
    text.writeLine("");

    const std::string secondOnlyPrefix =
        std::string(first.arch == pe::Arch::Pe32 ? 70 : 78, ' ') + "|  ";
    CachedFormatter f1(formatter, first.bytes(), first.arch), f2(formatter, second.bytes(), second.arch);
    InstructionText insn; // the instruction being rendered
    // A line is kept unless it repeats an earlier one: each line once, under the first block
    // that showed it.
    auto emit = [&](LineKind kind, const WalkState& at) {
        char* const line = text.beginLine();
        LineOut out{line};
        if (kind == LineKind::SecondOnly) {
            out.put(secondOnlyPrefix);
        } else {
            f1.format(at.eip1, at.va1, insn);
            putFirstColumns(out, insn, first.arch);
        }
        if (kind != LineKind::FirstOnly) {
            f2.format(at.eip2, at.va2, insn);
            putSecondColumns(out, insn, second.arch);
        }
        text.endLineOnce(static_cast<std::size_t>(out.at - line));
    };

    // Whether two instructions show the same opcode bytes text ("FFFF" pairs always do).
    auto sameBytes = [&](std::uint64_t eip1, CachedFormatter::Step a, std::uint64_t eip2,
                         CachedFormatter::Step b) {
        if (a.ffPair || b.ffPair)
            return a.ffPair && b.ffPair;
        if (a.length != b.length)
            return false;
        const auto x = first.bytes().subspan(eip1, a.length), y = second.bytes().subspan(eip2, b.length);
        return std::equal(x.begin(), x.end(), y.begin());
    };
    // One row of a block: false when the decoder gives 0 (the block ends).
    auto step = [&](WalkState& s) {
        if (s.balance == 0) {
            const auto a = f1.step(s.eip1);
            if (a.length == 0)
                return false;
            const auto b = f2.step(s.eip2);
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
            const auto b = f2.step(s.eip2);
            if (b.length == 0)
                return false;
            emit(LineKind::SecondOnly, s);
            s.balance -= b.length;
            s.eip2 += b.length;
            s.va2 += b.length;
        } else {
            const auto a = f1.step(s.eip1);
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
        f1.forgetBelow(o1.start);
        f2.forgetBelow(o2.start);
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
        text.writeLine(kSeparator);
        ++out.blocks;
        out.cursorAfter = {position1, position2, remaining};
        if (maxBlocks != 0 && out.blocks > maxBlocks) {
            out.abandoned = true; // nothing is to be written: the caller drops what was
            return out;
        }
    }
    text.finish();
    out.lineCount = text.lineCount();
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
