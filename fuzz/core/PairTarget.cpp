// One input as two files, compared as the window compares them: every step forward and back,
// each listing, both dumps with their styling, the differences report, then a range; and what
// really changed between them, and between the first and itself (nothing); and the map of every
// difference, with a jump to some of its regions.
//
// The input's last 16 bytes steer (a file of fewer is ignored); the bytes before them, the
// body, make the two files:
//   [0]      bit 0: the body split in two (else the second file is the body patched)
//            bit 1: "Exclude PE Header" off; bits 2-3: the report's block cap (1, 3, 24, 8);
//            bit 4: build noise ignored; bit 5: reports with the meaning of each block;
//            bits 6-7: context lines of the changes
//   [1] [2]  patched: how many bytes change (1-32, 4,099 apart from the middle of the body on)
//            and the value they are xor-ed with (and where the changes start);
//            split: where the body is cut, as a fraction of 65,536
//   [3]      patched: bytes cut off (negative) or zeros added at the second file's end
//   [4..15]  the range form's three inputs (first start, second start, size), 32 bits each
// so that a real file, which mostly ends in zeros, is compared with itself with its middle byte
// changed.
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "FuzzTargets.h"
#include "core/changes/FindChanges.h"
#include "core/compare/CompareSession.h"
#include "core/compare/DifferenceMap.h"
#include "core/hexdump/DiffStyling.h"
#include "core/hexdump/DumpText.h"
#include "core/pe/HexText.h"
#include "core/pe/PeImage.h"

namespace twinscope::fuzz {

namespace {

using namespace twinscope::compare;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kTrailer = 16;

std::uint32_t le32(const std::uint8_t* at)
{
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
           std::uint32_t(at[3]) << 24;
}

const std::string& reportPath()
{
    static const std::string path = scratchFolder() + "/report.txt";
    return path;
}

std::shared_ptr<const pe::PeImage> load(Bytes bytes)
{
    auto result = pe::parseImage(pe::FileBytes::fromMemory(bytes));
    if (auto* image = std::get_if<pe::PeImage>(&result))
        return std::make_shared<const pe::PeImage>(std::move(*image));
    return nullptr;
}

void checkSide(const SideView& side, const pe::PeImage& image)
{
    check(side.difference < image.fileSize(), "a difference lies past the end of its file");
    check(side.dumpStart <= side.dumpEnd, "a dump ends before it starts");
    for (const auto& row : side.rows)
        sink(row.vaAddress + row.offsetAddress + row.bytes + row.text);
    sink(side.sectionName);
}

// What the window makes of one found difference: both listings, both dumps, their styling.
void showView(const DifferenceView& view, const pe::PeImage& first, const pe::PeImage& second)
{
    checkSide(view.first, first);
    checkSide(view.second, second);
    check(first.file->view(view.first.difference, 1)[0] != second.file->view(view.second.difference, 1)[0],
          "the bytes of a difference are equal");
    sink(view.label1 + view.label2);

    // Read as the window reads them: only the dumps' own bytes.
    const std::string left = hexdump::renderDump(first.file->readable(view.first.dumpStart, view.first.dumpEnd),
                                                 view.first.dumpStart, view.first.dumpEnd);
    const std::string right = hexdump::renderDump(second.file->readable(view.second.dumpStart, view.second.dumpEnd),
                                                  view.second.dumpStart, view.second.dumpEnd);
    check(left.size() % hexdump::kDumpLinePitch == 0 && right.size() % hexdump::kDumpLinePitch == 0,
          "a dump holds a partial line");
    for (const std::string* text : {&left, &right})
        for (const auto& run : hexdump::offsetStyleRuns(text->size(), text->size()))
            check(run.start + run.length <= text->size(), "an offset run leaves its dump");
    const std::size_t longer = std::max(left.size(), right.size());
    for (const auto& run : hexdump::diffStyleRuns(left, right, longer))
        check(run.start + run.length <= std::min(left.size(), right.size()),
              "a difference run leaves a dump");

    const hexdump::DumpSide a{first.file->readable(view.first.dumpStart, view.first.dumpEnd), view.first.difference,
                              view.first.dumpStart, view.first.dumpEnd};
    const hexdump::DumpSide b{second.file->readable(view.second.dumpStart, view.second.dumpEnd),
                              view.second.difference, view.second.dumpStart, view.second.dumpEnd};
    for (const auto* side : {&a, &b}) {
        const auto* other = side == &a ? &b : &a;
        const std::uint64_t end = std::min<std::uint64_t>(side->end, side->bytes.size());
        for (std::uint64_t line = side->start & ~std::uint64_t{15}; line < end; line += 16) {
            const auto cells = hexdump::differingCells(*side, *other, line);
            const std::uint64_t d = side->difference;
            if (d >= line && d < line + 16 && d >= side->start && d < end &&
                other->difference >= other->start && other->difference < other->end)
                check(cells[d - line], "the differing byte's cell is not marked");
        }
    }
}

// Steps forward until nothing more is found, then back, each at most kMaxSteps times.
void walk(CompareSession& session)
{
    for (Direction direction : {Direction::Forward, Direction::Back}) {
        for (int k = 0; k < kMaxSteps; ++k) {
            const StepOutcome out = session.compareStep(direction, k % 2 == 1);
            if (out.message)
                sink(out.message->text);
            if (!out.view || !out.view->found || out.disableCompareCommands)
                break;
            showView(*out.view, *session.image(0), *session.image(1));
            sink(session.meaning(0, out.view->first.difference).text);
            sink(session.meaning(1, out.view->second.difference).text);
        }
    }
}

// The map of every difference over the stretch the steps walk, each region checked against the
// bytes, and a jump to its first, middle and last region, each followed by a step each way.
void mapAndJump(CompareSession& session, bool leaveOutNoise)
{
    const auto extent = session.mapExtent();
    if (!extent)
        return;
    const pe::PeImage& a = *session.image(0);
    const pe::PeImage& b = *session.image(1);
    MapOptions options = standardMapOptions(a, b, leaveOutNoise);
    options.maxRegions = 64;
    const DifferenceMap map = mapDifferences(a, b, *extent, options);
    std::uint64_t end = 0;
    for (const DifferenceRegion& r : map.regions) {
        check(r.length != 0 && r.offset1 >= end, "regions overlap or come out of order");
        if (r.onlyIn >= 0) {
            // The bytes only the longer file has: the last region, past the other file's end.
            const std::uint64_t mine = r.onlyIn == 0 ? r.offset1 : r.offset2;
            const std::uint64_t other = r.onlyIn == 0 ? r.offset2 : r.offset1;
            const pe::PeImage& longer = r.onlyIn == 0 ? a : b;
            const pe::PeImage& shorter = r.onlyIn == 0 ? b : a;
            check(&r == &map.regions.back() && other == shorter.fileSize() && mine == shorter.fileSize() &&
                      mine + r.length == longer.fileSize(),
                  "the bytes of one file only are not its tail");
            end = r.offset1 + r.length;
            continue;
        }
        check(r.offset1 + r.length <= a.fileSize() && r.offset2 + r.length <= b.fileSize(),
              "a region leaves its file");
        check(a.bytes()[r.offset1] != b.bytes()[r.offset2] &&
                  a.bytes()[r.offset1 + r.length - 1] != b.bytes()[r.offset2 + r.length - 1],
              "a region does not start and end with differing bytes");
        end = r.offset1 + r.length;
        const RegionTexts texts = regionTexts(map, r);
        sink(texts.section + texts.meaning);
    }
    check(map.regionCount == map.regions.size() + map.notListed, "regions are miscounted");
    if (map.regions.empty())
        return;
    for (const std::size_t index : {std::size_t{0}, map.regions.size() / 2, map.regions.size() - 1}) {
        const StepOutcome out = session.showRegion(map, index);
        if (map.regions[index].onlyIn >= 0) {
            check(!out.view && out.message.has_value(), "the bytes of one file only are shown as a pair");
            continue;
        }
        check(out.view && out.view->found && out.view->first.difference == map.regions[index].offset1,
              "a jump does not show its region");
        showView(*out.view, a, b);
        for (Direction direction : {Direction::Forward, Direction::Back}) {
            const StepOutcome step = session.compareStep(direction);
            if (step.view && step.view->found)
                showView(*step.view, a, b);
        }
    }
}

void report(CompareSession& session, std::uint64_t blocks, bool explain)
{
    const SaveOutcome out = session.saveDifferences(reportPath(), blocks, false, explain);
    if (out.message)
        sink(out.message->text);
    check(!(out.written && out.abandoned), "a report was both written and abandoned");
    std::error_code ec;
    if (out.written)
        check(std::filesystem::exists(reportPath(), ec), "a written report is not there");
}

void checkLine(const changes::ChangeLine& line, const pe::PeImage& a, const pe::PeImage& b)
{
    const auto inImage = [](const std::optional<std::uint64_t>& va, const pe::PeImage& image) {
        return !va || (*va >= image.imageBase && *va - image.imageBase < image.sizeOfImage());
    };
    check(inImage(line.addressA, a) && inImage(line.addressB, b), "a change line lies outside its image");
    check(line.kind != changes::LineKind::Deleted || line.addressA, "a deleted line without its first address");
    check(line.kind != changes::LineKind::Inserted || line.addressB, "an inserted line without its second address");
    sink(line.text);
}

void changesBetween(const pe::PeImage& a, const pe::PeImage& b, std::size_t context)
{
    const changes::ChangeSet set = changes::findChanges(a, b, context);
    std::uint64_t changed = 0;
    for (const changes::Hunk& h : set.hunks) {
        for (const changes::ChangeLine& line : h.lines)
            checkLine(line, a, b);
        changed += h.code ? h.changed : 0;
        sink(h.functionA + h.functionB + h.meaning);
    }
    check(changed <= set.summary.instructionsChanged, "hunks count more changed instructions than the summary");
    check(set.summary.anyChange() || set.hunks.empty(), "hunks, yet the summary says nothing changed");
    check(!changes::findChanges(a, a, context).summary.anyChange(), "a file changed from itself");
}

} // namespace

int pairOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < kTrailer)
        return 0;
    const std::uint8_t* steer = data + size - kTrailer;
    const std::span<const std::uint8_t> body(data, size - kTrailer);

    Bytes first, second;
    if ((steer[0] & 1) == 0) {
        first.assign(body.begin(), body.end());
        second = first;
        if (!second.empty()) {
            const unsigned changes = (steer[1] & 31) + 1;
            for (unsigned k = 0; k < changes; ++k) {
                const std::size_t at =
                    (second.size() / 2 + std::size_t(steer[2]) * 131 + std::size_t(k) * 4099) % second.size();
                second[at] ^= std::uint8_t(steer[2] | 1);
            }
        }
        const int resize = static_cast<std::int8_t>(steer[3]);
        if (resize < 0)
            second.resize(second.size() - std::min<std::size_t>(second.size(), std::size_t(-resize)));
        else
            second.resize(second.size() + std::size_t(resize), 0);
    } else {
        const std::size_t cut = (body.size() * (std::size_t(steer[1]) | std::size_t(steer[2]) << 8)) >> 16;
        first.assign(body.begin(), body.begin() + cut);
        second.assign(body.begin() + cut, body.end());
    }

    auto a = load(std::move(first));
    auto b = load(std::move(second));
    if (!a || !b)
        return 0;

    CompareSession session;
    session.setImage(0, a);
    session.setImage(1, b);
    session.setExcludeHeader((steer[0] & 2) == 0);
    session.setIgnoreNoise((steer[0] & 16) != 0);
    static constexpr std::uint64_t kCaps[] = {1, 3, kReportBlocks, 8};
    const std::uint64_t cap = kCaps[(steer[0] >> 2) & 3];

    walk(session);
    mapAndJump(session, (steer[0] & 16) != 0);
    report(session, cap, (steer[0] & 32) != 0);
    changesBetween(*a, *b, steer[0] >> 6);

    const RangeOkResult range = session.rangeOk(pe::hexUpper(le32(steer + 4), 1), pe::hexUpper(le32(steer + 8), 1),
                                               pe::hexUpper(le32(steer + 12), 1));
    if (range.message)
        sink(range.message->text);
    if (session.range().rangeMode) {
        walk(session);
        mapAndJump(session, false);
        report(session, cap, (steer[0] & 32) != 0);
    }
    return 0;
}

} // namespace twinscope::fuzz
