#include "core/changes/ChangeSetBuilder.h"

#include <algorithm>

#include "core/changes/ChangeLimits.h"
#include "core/pe/HexText.h"
#include "core/pe/NameText.h"
#include "core/pe/Symbols.h"

namespace twinscope::changes {

namespace {

std::string dataText(const SectionBytes& s, const DataLine& l)
{
    const auto bytes = s.bytes.subspan(l.rva - s.rva, l.size);
    std::string text = pe::hexBytes(bytes);
    // Two spaces stand in for each missing byte, so the character column lines up on a short line:
    // 10 bytes get 12 spaces. The size must not exceed 16, which dataLines ensures, or the
    // unsigned subtraction would wrap.
    text.append(2 * (16 - l.size), ' ');
    text += "  |";
    for (std::uint8_t c : bytes)
        text += (c >= 0x20 && c < 0x7F) ? char(c) : '.';
    return text + "|";
}

std::string meaningOf(const Side& side, std::unique_ptr<pe::OffsetMeanings>& meanings, std::uint64_t offset)
{
    // Built on first use and kept by the caller, one per side, so a comparison without data hunks
    // never builds it and later hunks reuse it.
    if (!meanings)
        meanings = std::make_unique<pe::OffsetMeanings>(side.image);
    return meanings->at(offset).text;
}

} // namespace

void dataLines(const std::vector<DataChunk>& chunks, std::size_t from, std::size_t to, std::vector<DataLine>& out)
{
    // Lines start afresh at each chunk, so none spans two chunks: a chunk of 40 bytes gives lines
    // of 16, 16 and 8 bytes.
    for (std::size_t c = from; c < to; ++c)
        for (std::uint32_t off = 0; off < chunks[c].size; off += 16)
            out.push_back({chunks[c].rva + off, std::min<std::uint32_t>(16, chunks[c].size - off)});
}

void UnitLines::take(std::vector<DataLine>& a, std::vector<DataLine>& b)
{
    for (auto [spans, out] : {std::pair{&spansA_, &a}, std::pair{&spansB_, &b}}) {
        for (const auto& [begin, end] : *spans)
            for (std::uint32_t at = begin; at < end; at += 16)
                out->push_back({at, std::min<std::uint32_t>(16, end - at)});
        spans->clear();
    }
}

// Cuts a run of lines into hunks: each change with `context_` alike lines around it, hunks
// whose context would touch merged into one, unless their changes lie in different functions
// (`key` tells a change line's function): each function's hunks are its own.
template <class Render, class Describe, class Key>
void ChangeSetBuilder::cut(const std::vector<Skeleton>& lines, bool code, const SectionBytes& section, Render&& render,
                           Describe&& describe, Key&& key)
{
    std::size_t i = 0, lastStop = 0;
    const std::size_t n = lines.size();
    auto isChange = [&](std::size_t k) { return lines[k].kind == LineKind::Deleted || lines[k].kind == LineKind::Inserted; };
    // The second line of a changed pair goes with the first.
    auto keyAt = [&](std::size_t k) {
        return key(k > 0 && lines[k].kind == LineKind::Inserted && lines[k - 1].paired ? lines[k - 1] : lines[k]);
    };
    while (i < n) {
        while (i < n && !isChange(i))
            ++i;
        if (i == n)
            break;
        const auto function = keyAt(i);
        const std::size_t begin = std::max(lastStop, i >= context_ ? i - context_ : 0);
        std::size_t end = i; // one past the last change of the hunk
        for (std::size_t k = i; k < n; ++k) {
            if (isChange(k)) {
                if (keyAt(k) != function)
                    break;
                end = k + 1;
            } else if (k - end + 1 > 2 * context_) {
                break;
            }
        }
        std::size_t stop = end;
        while (stop < n && stop < end + context_ && !isChange(stop))
            ++stop;
        Hunk h;
        h.code = code;
        h.section = pe::shownName(section.name);
        firstA_.reset();
        firstB_.reset();
        nameStartA_.reset();
        nameStartB_.reset();
        // Counts: in each run of changes, deleted and inserted lines pair up as changed.
        std::uint64_t del = 0, ins = 0;
        auto settle = [&] {
            const std::uint64_t both = std::min(del, ins);
            h.changed += both;
            h.deleted += del - both;
            h.inserted += ins - both;
            del = ins = 0;
        };
        for (std::size_t k = begin; k < stop; ++k) {
            if (lines[k].kind == LineKind::Deleted)
                ++del;
            else if (lines[k].kind == LineKind::Inserted)
                ++ins;
            else
                settle();
            describe(lines[k], h, isChange(k), /*name=*/k >= i);
            if (!keepLines_) {
                // Counted above; its text is not made.
            } else if (h.lines.size() < kMaxHunkLines && keptLines_ < kMaxKeptLines && out_.hunks.size() < kMaxHunks) {
                ChangeLine line;
                line.kind = lines[k].kind;
                line.paired = lines[k].paired && k + 1 < stop;
                render(lines[k], line);
                h.lines.push_back(std::move(line));
                ++keptLines_;
            } else {
                h.truncated = true;
            }
        }
        settle();
        if (code)
            nameByCounterpart(h);
        // A hunk with no name on either side (no function there) is named by its nearest line before.
        for (std::size_t k = i; code && h.functionA.empty() && h.functionB.empty() && k-- > begin;)
            describe(lines[k], h, false, /*name=*/true);
        count(h);
        if (out_.hunks.size() < kMaxHunks)
            out_.hunks.push_back(std::move(h));
        else
            hunksLeftOut_ = true;
        i = lastStop = stop;
    }
}

// A side with no line from the first change on is named by the counterpart of the other side's
// function: inserted code by the function it went into, and a new function by its own name alone.
void ChangeSetBuilder::nameByCounterpart(Hunk& h) const
{
    if (h.functionA.empty() && nameStartB_) {
        if (const auto a = correspondence_.inFirst(*nameStartB_))
            h.functionA = a_.functionName(*a);
    }
    if (h.functionB.empty() && nameStartA_) {
        if (const auto b = correspondence_.inSecond(*nameStartA_))
            h.functionB = b_.functionName(*b);
    }
}

std::pair<int, std::uint32_t> ChangeSetBuilder::functionKey(const Units& ua, const Units& ub, const Skeleton& s) const
{
    if (s.a >= 0)
        return {0, a_.functions.functionOf(ua.units[std::size_t(s.a)].rva).value_or(0)};
    const std::uint32_t b = b_.functions.functionOf(ub.units[std::size_t(s.b)].rva).value_or(0);
    if (const auto a = correspondence_.inFirst(b))
        return {0, *a};
    return {1, b};
}

void ChangeSetBuilder::count(const Hunk& h)
{
    if (h.code) {
        out_.summary.instructionsChanged += h.changed;
        out_.summary.inserted += h.inserted;
        out_.summary.deleted += h.deleted;
        if (firstA_)
            changedFunctions_.insert({0, *firstA_});
        else if (firstB_) { // inserted code counts with the function it went into
            const auto a = correspondence_.inFirst(*firstB_);
            changedFunctions_.insert(a ? std::pair{0, *a} : std::pair{1, *firstB_});
        }
    } else {
        ++out_.summary.dataHunks;
    }
}

ChangeSetBuilder::LineText ChangeSetBuilder::instructionText(const Side& side, const SectionBytes& s, const CodeUnit& u) const
{
    const std::uint64_t pos = u.rva - s.rva;
    if (u.pointer) {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < u.length; ++i)
            value |= std::uint64_t{s.bytes[static_cast<std::size_t>(pos + i)]} << (8 * i);
        return {(u.length == 8 ? "dq " : "dd ") + pe::hexUpper(value, 2 * u.length) + "h",
                value >= side.span.imageBase ? pe::targetName(side.image, value - side.span.imageBase) : std::string()};
    }
    if (!u.decoded)
        return {"db " + pe::hexUpper(s.bytes[static_cast<std::size_t>(pos)], 2) + "h", {}};
    compare::DecoderRecord record{s.bytes.first(static_cast<std::size_t>(pos + u.length)), pos, side.va(u.rva),
                                  side.image.arch};
    compare::InstructionText text;
    if (!formatter_.formatInstruction(record, text))
        return {};
    LineText out{std::string(text.text), {}};
    if (text.target && *text.target >= side.span.imageBase)
        out.name = pe::targetName(side.image, *text.target - side.span.imageBase);
    return out;
}

void ChangeSetBuilder::cutCode(const SectionBytes& sa, const SectionBytes& sb, const Units& ua, const Units& ub,
                               const std::vector<Skeleton>& lines)
{
    cut(lines, /*code=*/true, sa, [&](const Skeleton& s, ChangeLine& line) {
        if (s.a >= 0)
            line.addressA = a_.va(ua.units[std::size_t(s.a)].rva);
        if (s.b >= 0)
            line.addressB = b_.va(ub.units[std::size_t(s.b)].rva);
        LineText text = s.a >= 0 ? instructionText(a_, sa, ua.units[std::size_t(s.a)])
                                 : instructionText(b_, sb, ub.units[std::size_t(s.b)]);
        line.text = std::move(text.text);
        line.name = std::move(text.name);
        // The second file's own text where it may read otherwise: moved lines, and alike
        // bytes at another address (a relative operand prints its target).
        if (s.a >= 0 && s.b >= 0 &&
            (s.kind == LineKind::Moved || ua.units[std::size_t(s.a)].rva - sa.rva != ub.units[std::size_t(s.b)].rva - sb.rva ||
             sa.rva != sb.rva))
        {
            LineText textB = instructionText(b_, sb, ub.units[std::size_t(s.b)]);
            line.textB = std::move(textB.text);
            line.nameB = std::move(textB.name);
        }
    }, [&](const Skeleton& s, Hunk& h, bool change, bool name) {
        // A hunk is named in each file by the function of its first line from the first change
        // on, not by the context before it (the end of the function before): inserted code by
        // the second file's function that holds it.
        if (name && h.functionA.empty() && s.a >= 0) {
            h.functionA = a_.functionName(ua.units[std::size_t(s.a)].rva);
            nameStartA_ = a_.functions.functionOf(ua.units[std::size_t(s.a)].rva);
        }
        if (name && h.functionB.empty() && s.b >= 0) {
            h.functionB = b_.functionName(ub.units[std::size_t(s.b)].rva);
            nameStartB_ = b_.functions.functionOf(ub.units[std::size_t(s.b)].rva);
        }
        if (!change)
            return;
        if (s.a >= 0 && !firstA_)
            firstA_ = a_.functions.functionOf(ua.units[std::size_t(s.a)].rva).value_or(0);
        if (s.b >= 0 && !firstB_)
            firstB_ = b_.functions.functionOf(ub.units[std::size_t(s.b)].rva).value_or(0);
    }, [&](const Skeleton& s) { return functionKey(ua, ub, s); });
}

void ChangeSetBuilder::cutData(const SectionBytes& sa, const SectionBytes& sb, const std::vector<DataLine>& sideA,
                               const std::vector<DataLine>& sideB, const std::vector<Skeleton>& lines)
{
    cut(lines, /*code=*/false, sa, [&](const Skeleton& s, ChangeLine& line) {
        if (s.a >= 0)
            line.addressA = a_.va(sideA[std::size_t(s.a)].rva);
        if (s.b >= 0)
            line.addressB = b_.va(sideB[std::size_t(s.b)].rva);
        line.text = s.a >= 0 ? dataText(sa, sideA[std::size_t(s.a)]) : dataText(sb, sideB[std::size_t(s.b)]);
    }, [&](const Skeleton& s, Hunk& h, bool change, bool) {
        if (!change || !h.meaning.empty())
            return;
        if (s.a >= 0)
            h.meaning = meaningOf(a_, meaningsA_, a_.fileOffset(sa, sideA[std::size_t(s.a)].rva));
        else if (s.b >= 0)
            h.meaning = meaningOf(b_, meaningsB_, b_.fileOffset(sb, sideB[std::size_t(s.b)].rva));
    }, [](const Skeleton&) { return std::pair<int, std::uint32_t>{0, 0}; });
}

void ChangeSetBuilder::finishSummary(const std::map<std::uint32_t, std::uint64_t>& moved,
                                     std::uint64_t movedData)
{
    // Call this once only: it appends to the moved list and the notes.
    out_.summary.functionsChanged = changedFunctions_.size();
    std::uint64_t total = 0;
    for (const auto& [start, n] : moved) {
        total += n;
        out_.moved.push_back({a_.functionName(start).empty() ? "code before the first function"
                                                             : a_.functionName(start),
                              n});
    }
    // The map yields functions by address, and the stable sort keeps that order among equal
    // counts, so the output is the same on every run.
    std::stable_sort(out_.moved.begin(), out_.moved.end(),
                     [](const MovedCount& l, const MovedCount& r) { return l.instructions > r.instructions; });
    out_.summary.moved = total;
    if (movedData != 0)
        out_.notes.push_back(std::to_string(movedData) + " pointers in data moved along with what they point at");
    if (hunksLeftOut_)
        out_.notes.push_back("more than " + std::to_string(kMaxHunks) + " hunks: the rest are counted, not shown");
}

} // namespace twinscope::changes
