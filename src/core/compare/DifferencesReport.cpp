#include "core/compare/DifferencesReport.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <array>
#include <filesystem>

#include "core/pe/SystemFiles.h"
#include <system_error>
#include <thread>
#include <utility>

#include "core/compare/CachedFormatter.h"
#include "core/compare/DifferenceListing.h"
#include "core/compare/HelperThread.h"
#include "core/compare/LargeBuffer.h"
#include "core/compare/ReportText.h"
#include "core/pe/Symbols.h"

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
// An explained report's line ends with the names of what its instructions go to, each cut
// to this many bytes.
constexpr std::size_t kMaxNameInLine = 300;
static_assert(kFirstColumnsWidth + 17 + 2 + 20 + 2 + sizeof(InstructionText::textBuffer) + 7 + 2 * kMaxNameInLine <=
              ReportText::kMaxLine);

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

// The states of one block's path and their row numbers, for the next block to join: a small
// open table that is emptied by bumping a generation, with no allocation per block. A block
// has 73 states, but one that goes on until both sides have passed their differing bytes may
// have thousands; only its first kMaxIndexed are kept, so that the table never fills (a lookup
// ends at an empty slot). A state left out only means that the next block walks those rows
// itself instead of taking them from this one: the lines are the same.
class PathIndex {
public:
    void clear()
    {
        ++generation_;
        used_ = 0;
    }
    void insert(const WalkState& s, int row)
    {
        if (used_ == kMaxIndexed)
            return;
        for (std::size_t i = slotOf(s);; i = (i + 1) & kMask) {
            Slot& slot = slots_[i];
            if (slot.generation != generation_) {
                slot = {s, row, generation_};
                ++used_;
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
    static constexpr std::size_t kMaxIndexed = kSlots / 2;
    struct Slot {
        WalkState state;
        int row = 0;
        std::uint64_t generation = 0;
    };
    static std::size_t slotOf(const WalkState& s) { return WalkStateHash{}(s) & kMask; }
    std::array<Slot, kSlots> slots_{};
    std::uint64_t generation_ = 1;
    std::size_t used_ = 0;
};

enum class LineKind : std::uint8_t { Both, FirstOnly, SecondOnly };

const std::string kSeparator(kReportSeparatorWidth, '-');

// Where a block starts: the difference that opened it, on either side.
struct Block {
    std::uint64_t diff1 = 0, diff2 = 0;
};

// Lists blocks, one after another in file order, as report lines: every line whose bytes
// differ (repeats included), then the block's separator. `Lines` takes them: beginLine()
// gives room for a line, endLine(length) takes it, separator() ends the block.
class BlockWalker {
public:
    BlockWalker(const pe::PeImage& first, const pe::PeImage& second, const InstructionFormatter& formatter,
                const ReportExtras& extras)
        : first_(first), second_(second), extras_(extras), f1_(formatter, *first.file, first.arch),
          f2_(formatter, *second.file, second.arch),
          secondOnlyPrefix_(std::string(first.arch == pe::Arch::Pe32 ? 70 : 78, ' ') + "|  ")
    {
    }

    template <typename Lines>
    void walk(const Block& block, Lines& lines)
    {
        const bool explained = extras_.meanings[0] != nullptr && extras_.meanings[1] != nullptr;
        lines.blockStart(block);
        if (explained)
            lines.note(meaningLine(extras_.meanings[0]->at(block.diff1).text,
                                   extras_.meanings[1]->at(block.diff2).text));
        const ListingOrigin o1 = listingOrigin(first_, block.diff1, false);
        const ListingOrigin o2 = listingOrigin(second_, block.diff2, false);
        WalkState s{o1.start, o1.address, o2.start, o2.address, 0};
        f1_.forgetBelow(o1.start);
        f2_.forgetBelow(o2.start);
        path_.clear();
        bool endedEarly = false;
        int row = 0;
        while (row < kReportBlockRows) {
            if (const auto joined = prevIndex_->find(s)) {
                const int from = *joined;
                const int left = kReportBlockRows - row;
                const int prevRows = static_cast<int>(prevPath_.size()) - 1;
                // The shared rows: all repeats of the previous block's lines.
                const int shared = std::min(left, prevRows - from);
                path_.insert(path_.end(), prevPath_.begin() + from, prevPath_.begin() + from + shared);
                row += shared;
                s = prevPath_[from + shared];
                if (row < kReportBlockRows && prevEndedEarly_) {
                    endedEarly = true; // the same state gives the same end
                    break;
                }
                prevIndex_->clear(); // the rows left lie past the previous block's path
                continue;
            }
            path_.push_back(s);
            if (!step(s, lines)) {
                path_.pop_back();
                endedEarly = true;
                break;
            }
            ++row;
        }
        // Rows from 72 bytes back may all pass before the difference (one-byte instructions):
        // the block goes on until both sides have listed the rows holding their differing
        // bytes and stand in step again, or for at most 72 rows more once both have: two
        // sides out of step in a run of zeros would never fall into step before its end.
        int rowsPastBoth = 0;
        for (bool extending = false; !endedEarly; extending = true) {
            const bool passed = s.eip1 > block.diff1 && s.eip2 > block.diff2;
            if (passed && (!extending || s.balance == 0 || rowsPastBoth == kReportBlockRows))
                break;
            rowsPastBoth += passed ? 1 : 0;
            path_.push_back(s);
            if (!step(s, lines)) {
                path_.pop_back();
                endedEarly = true;
            }
        }
        path_.push_back(s); // the state after the last row
        index_->clear();
        for (std::size_t r = 0; r < path_.size(); ++r)
            index_->insert(path_[r], static_cast<int>(r));
        std::swap(prevPath_, path_);
        std::swap(prevIndex_, index_);
        prevEndedEarly_ = endedEarly;
        // A block whose rows all came before says so, rather than standing empty under its
        // meaning.
        if (explained)
            lines.noteIfNoLines(kRowsListedEarlierLine);
        lines.separator();
    }

private:
    template <typename Lines>
    void emit(LineKind kind, const WalkState& at, Lines& lines)
    {
        char* const line = lines.beginLine();
        LineOut out{line};
        ReportRows::Side one, two;
        if (kind == LineKind::SecondOnly) {
            out.put(secondOnlyPrefix_);
        } else {
            f1_.format(at.eip1, at.va1, insn1_);
            putFirstColumns(out, insn1_, first_.arch);
            one = {&insn1_, at.eip1, at.va1};
        }
        if (kind != LineKind::FirstOnly) {
            f2_.format(at.eip2, at.va2, insn2_);
            putSecondColumns(out, insn2_, second_.arch);
            two = {&insn2_, at.eip2, at.va2};
        }
        // An explained report names what each instruction goes to or reads, after the line:
        // "  ; fn31 | fn31". The window's report has no such text.
        if (extras_.meanings[0] != nullptr) {
            const std::string a = one.insn ? named(first_, *one.insn) : std::string();
            const std::string b = two.insn ? named(second_, *two.insn) : std::string();
            if (!a.empty() || !b.empty()) {
                out.put("  ; ");
                out.put(cutName(a));
                out.put(" | ");
                out.put(cutName(b));
            }
        }
        lines.endLine(static_cast<std::size_t>(out.at - line), one, two);
    }

    // At most kMaxNameInLine bytes, not inside a character.
    static std::string_view cutName(std::string_view name)
    {
        if (name.size() <= kMaxNameInLine)
            return name;
        std::size_t end = kMaxNameInLine;
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
            --end;
        return name.substr(0, end);
    }

    static std::string named(const pe::PeImage& image, const InstructionText& insn)
    {
        return insn.target && *insn.target >= image.imageBase ? pe::targetName(image, *insn.target - image.imageBase)
                                                              : std::string();
    }

    // Whether two instructions show the same opcode bytes text ("FFFF" pairs always do).
    bool sameBytes(std::uint64_t eip1, CachedFormatter::Step a, std::uint64_t eip2, CachedFormatter::Step b) const
    {
        if (a.ffPair || b.ffPair)
            return a.ffPair && b.ffPair;
        if (a.length != b.length)
            return false;
        // Both were just decoded, so their bytes are read already.
        const auto x = first_.file->view(eip1, a.length), y = second_.file->view(eip2, b.length);
        return std::equal(x.begin(), x.end(), y.begin());
    }

    // One row of a block: false when the decoder gives 0 (the block ends).
    template <typename Lines>
    bool step(WalkState& s, Lines& lines)
    {
        if (s.balance == 0) {
            const auto a = f1_.step(s.eip1);
            if (a.length == 0)
                return false;
            const auto b = f2_.step(s.eip2);
            if (b.length == 0)
                return false;
            if (!sameBytes(s.eip1, a, s.eip2, b)) {
                emit(LineKind::Both, s, lines);
                s.balance = static_cast<std::int64_t>(a.length) - b.length;
            }
            s.eip1 += a.length;
            s.va1 += a.length;
            s.eip2 += b.length;
            s.va2 += b.length;
        } else if (s.balance > 0) {
            const auto b = f2_.step(s.eip2);
            if (b.length == 0)
                return false;
            emit(LineKind::SecondOnly, s, lines);
            s.balance -= b.length;
            s.eip2 += b.length;
            s.va2 += b.length;
        } else {
            const auto a = f1_.step(s.eip1);
            if (a.length == 0)
                return false;
            emit(LineKind::FirstOnly, s, lines);
            s.balance += a.length;
            s.eip1 += a.length;
            s.va1 += a.length;
        }
        return true;
    }

    const pe::PeImage& first_;
    const pe::PeImage& second_;
    const ReportExtras& extras_;
    CachedFormatter f1_, f2_;
    const std::string secondOnlyPrefix_;
    InstructionText insn1_, insn2_; // the instructions of the line being made

    // The previous block's path: its state before each row, the state after its last row,
    // and whether it ended early. A block that reaches a state of that path walks the same
    // rows from there, whose lines are all repeats (the previous block came earlier in the
    // report): it jumps to the end of that path and only walks on for the rows it has left.
    std::vector<WalkState> prevPath_, path_;
    bool prevEndedEarly_ = false;
    PathIndex indexes_[2];
    PathIndex* prevIndex_ = &indexes_[0];
    PathIndex* index_ = &indexes_[1];
};

// Lines straight into the report, each kept once, and shown to the rows observer if any.
struct KeptLines {
    ReportText& text;
    ReportRows* rows = nullptr;
    bool keptInBlock = false;
    void blockStart(const Block& block)
    {
        keptInBlock = false;
        if (rows != nullptr)
            rows->blockStart(block.diff1, block.diff2);
    }
    char* beginLine() { return text.beginLine(); }
    void endLine(std::size_t length, const ReportRows::Side& one, const ReportRows::Side& two)
    {
        if (!text.endLineOnce(length))
            return;
        keptInBlock = true;
        if (rows != nullptr)
            rows->row(one, two);
    }
    void separator()
    {
        text.writeLine(kSeparator);
        if (rows != nullptr)
            rows->blockEnd();
    }
    void note(std::string_view line) { text.writeLine(line); }
    void noteIfNoLines(std::string_view line)
    {
        if (!keptInBlock)
            text.writeLine(line);
    }
};

// Lines made ahead of their turn, with their hashes, to be added to the report later in
// order. Each entry: the length (kSeparatorMark for a separator), the hash, the text.
class LineBatch {
public:
    void clear() { used_ = 0; }
    void blockStart(const Block&) {}
    char* beginLine()
    {
        reserve(kHeader + ReportText::kMaxLine);
        return buffer_.data() + used_ + kHeader;
    }
    void endLine(std::size_t length, const ReportRows::Side&, const ReportRows::Side&)
    {
        char* at = buffer_.data() + used_;
        const std::uint64_t hash = ReportText::hashLine({at + kHeader, length});
        const auto stored = static_cast<std::uint16_t>(length);
        std::memcpy(at, &stored, 2);
        std::memcpy(at + 2, &hash, 8);
        used_ += kHeader + length;
    }
    void separator()
    {
        reserve(kHeader);
        std::memcpy(buffer_.data() + used_, &kSeparatorMark, 2);
        used_ += kHeader;
    }
    // A line that is always written, repeat or not: its length goes where a line's hash goes.
    void note(std::string_view line) { addNote(line, kNoteMark); }
    // A line written only when no line of its block was kept.
    void noteIfNoLines(std::string_view line) { addNote(line, kIfNoLinesMark); }
    void addNote(std::string_view line, std::uint16_t mark)
    {
        reserve(kHeader + line.size());
        char* at = buffer_.data() + used_;
        const std::uint64_t length = line.size();
        std::memcpy(at, &mark, 2);
        std::memcpy(at + 2, &length, 8);
        std::memcpy(at + kHeader, line.data(), line.size());
        used_ += kHeader + line.size();
    }
    void addTo(ReportText& text) const
    {
        bool keptInBlock = false;
        for (std::size_t at = 0; at < used_;) {
            std::uint16_t length;
            std::uint64_t hash;
            std::memcpy(&length, buffer_.data() + at, 2);
            std::memcpy(&hash, buffer_.data() + at + 2, 8);
            at += kHeader;
            if (length == kSeparatorMark) {
                text.writeLine(kSeparator);
                keptInBlock = false;
                continue;
            }
            if (length == kNoteMark || length == kIfNoLinesMark) {
                if (length == kNoteMark || !keptInBlock)
                    text.writeLine({buffer_.data() + at, static_cast<std::size_t>(hash)});
                at += static_cast<std::size_t>(hash);
                continue;
            }
            keptInBlock = text.addLineOnce({buffer_.data() + at, length}, hash) || keptInBlock;
            at += length;
        }
    }

private:
    static constexpr std::size_t kHeader = 10;
    static constexpr std::uint16_t kSeparatorMark = 0xFFFF;
    static constexpr std::uint16_t kNoteMark = 0xFFFE;
    static constexpr std::uint16_t kIfNoLinesMark = 0xFFFD;
    static_assert(ReportText::kMaxLine < kIfNoLinesMark);
    void reserve(std::size_t extra)
    {
        if (buffer_.size() - used_ < extra)
            buffer_.growTo(std::max(used_ + extra, 2 * buffer_.size()));
    }
    LargeBuffer buffer_;
    std::size_t used_ = 0;
};

// Blocks are found a batch at a time; a batch this large is shared with a second thread.
constexpr std::size_t kBatchBlocks = 1024;
constexpr std::size_t kSharedBatch = 64;

} // namespace

ReportBuild buildDifferencesReport(const pe::PeImage& first, const pe::PeImage& second,
                                   const InstructionFormatter& formatter, std::uint64_t position1,
                                   std::uint64_t position2, std::int64_t count,
                                   bool excludeHeader, std::uint64_t maxBlocks, ReportSink& sink,
                                   bool countAll, const ReportExtras& extras)
{
    const NoiseMask* noise = extras.noise;
    ReportBuild out;
    if (excludeHeader) {
        const HeaderSkip skip = skipHeader(first, second, position1, position2, count, noise);
        out.headerSkipped = skip.skipped;
        out.skippedBytesDiffer = skip.bytesDiffer;
    }

    ReportText text(sink);
    text.writeLine("     " + fileNamePart(first.path) + std::string(64, ' ') + fileNamePart(second.path));
    text.writeLine("");

    // A block's lines depend on nothing but the block, and repeats are removed as lines reach
    // the report in order, so the later part of a batch can be walked meanwhile elsewhere.
    BlockWalker walker(first, second, formatter, extras);
    KeptLines kept{text, extras.rows};
    std::unique_ptr<BlockWalker> otherWalker;
    std::unique_ptr<LineBatch> otherLines;
    std::unique_ptr<HelperThread> helper;

    // The rows observer sees the lines as they are kept, in order: one thread walks them all.
    bool twoCores = std::thread::hardware_concurrency() > 1 && extras.rows == nullptr;
    std::vector<Block> batch;
    std::int64_t remaining = count;
    const std::uint64_t start1 = position1;
    const std::uint64_t whole = count > 0 ? static_cast<std::uint64_t>(count) : 0;
    Progress* const progress = extras.progress;
    bool searched = false;
    while (!searched) {
        batch.clear();
        while (batch.size() < kBatchBlocks) {
            if (progress != nullptr)
                progress->within(position1 - start1, whole);
            const auto found = remaining > 0
                                   ? firstDifferenceIn(first, second, position1, position2, remaining, noise,
                                                       &out.noiseHidden, progress)
                                   : std::nullopt;
            if (progress != nullptr && progress->stopRequested()) {
                out.stopped = true;
                return out;
            }
            if (!found) {
                searched = true;
                break;
            }
            const std::uint64_t diff1 = position1 + *found;
            const std::uint64_t diff2 = position2 + *found;
            batch.push_back({diff1, diff2});
            remaining -= static_cast<std::int64_t>(*found);
            position1 = diff1 + kReportResume;
            position2 = diff2 + kReportResume;
            remaining -= static_cast<std::int64_t>(kReportResume);
            ++out.blocks;
            out.cursorAfter = {position1, position2, remaining};
            if (maxBlocks != 0 && out.blocks > maxBlocks) {
                out.abandoned = true; // nothing is to be written: the caller drops what was
                while (countAll && remaining > 0) {
                    if (progress != nullptr)
                        progress->within(position1 - start1, whole);
                    const auto next = firstDifferenceIn(first, second, position1, position2,
                                                        remaining, noise, &out.noiseHidden, progress);
                    if (progress != nullptr && progress->stopRequested()) {
                        out.stopped = true;
                        return out;
                    }
                    if (!next)
                        break;
                    ++out.blocks;
                    position1 += *next + kReportResume;
                    position2 += *next + kReportResume;
                    remaining -= static_cast<std::int64_t>(*next + kReportResume);
                }
                return out;
            }
        }

        std::size_t own = batch.size();
        if (batch.size() >= kSharedBatch && twoCores && !helper) {
            try {
                helper = std::make_unique<HelperThread>();
                otherWalker = std::make_unique<BlockWalker>(first, second, formatter, extras);
                otherLines = std::make_unique<LineBatch>();
            } catch (const std::system_error&) {
                twoCores = false; // no thread to be had: this one walks everything
                helper.reset();
            }
        }
        if (batch.size() >= kSharedBatch && helper) {
            own = batch.size() / 2;
            helper->start([&, own] {
                otherLines->clear();
                for (std::size_t i = own; i < batch.size(); ++i)
                    otherWalker->walk(batch[i], *otherLines);
            });
        }
        try {
            for (std::size_t i = 0; i < own; ++i)
                walker.walk(batch[i], kept);
        } catch (...) {
            if (own != batch.size()) {
                try {
                    helper->finish(); // its share refers to this batch: it ends first
                } catch (...) {
                    // this thread's error is the one reported
                }
            }
            throw;
        }
        if (own != batch.size()) {
            helper->finish();
            otherLines->addTo(text);
        }
        if (progress != nullptr && progress->stopRequested()) {
            out.stopped = true;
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
    return sys::utf8Of(sys::pathOf(path).filename());
}

std::string meaningLine(const std::string& first, const std::string& second)
{
    return "Meaning: " + first + " | " + second;
}

} // namespace twinscope::compare
