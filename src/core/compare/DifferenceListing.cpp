#include "core/compare/DifferenceListing.h"

#include <algorithm>

#include "core/compare/DiffSearch.h"
#include "core/pe/HexText.h"
#include "core/pe/Symbols.h"

namespace twinscope::compare {

std::uint64_t headerSkip(const pe::PeImage& first, const pe::PeImage& second, std::int64_t count)
{
    if (first.sections.empty() || second.sections.empty())
        return 0;
    const std::uint64_t p = first.sections[0].pointerToRawData;
    if (p != second.sections[0].pointerToRawData || count <= 0 ||
        p >= static_cast<std::uint64_t>(count))
        return 0;
    return p;
}

HeaderSkip skipHeader(const pe::PeImage& first, const pe::PeImage& second, std::uint64_t& position1,
                      std::uint64_t& position2, std::int64_t& count, const NoiseMask* noise,
                      Progress* progress)
{
    const std::uint64_t skip = headerSkip(first, second, count);
    if (skip == 0)
        return {};
    const auto skipped = static_cast<std::int64_t>(skip);
    const HeaderSkip out{true, firstDifferenceIn(first, second, position1, position2, skipped, noise, nullptr, progress).has_value()};
    position1 += skip;
    position2 += skip;
    count -= skipped;
    return out;
}

std::optional<std::uint64_t> firstDifferenceIn(const pe::PeImage& first,
                                               const pe::PeImage& second, std::uint64_t position1,
                                               std::uint64_t position2, std::int64_t count,
                                               const NoiseMask* noise, std::uint64_t* hidden,
                                               Progress* progress)
{
    // The extent never reaches past either file.
    const std::uint64_t left1 = position1 < first.fileSize() ? first.fileSize() - position1 : 0;
    const std::uint64_t left2 = position2 < second.fileSize() ? second.fileSize() - position2 : 0;
    const std::uint64_t pairs =
        count > 0 ? std::min({static_cast<std::uint64_t>(count), left1, left2}) : 0;
    if (pairs == 0)
        return std::nullopt;
    if (noise == nullptr || noise->empty())
        return streamFirstDifference(*first.file, *second.file, position1, position2, pairs, progress);
    std::uint64_t passed = 0;
    const auto found = firstDifferenceOutsideNoise(
        [&](std::uint64_t done) {
            return streamFirstDifference(*first.file, *second.file, position1 + done, position2 + done,
                                         pairs - done, progress);
        },
        position1, position2, pairs, *noise, passed);
    if (hidden != nullptr)
        *hidden += passed;
    return found;
}

ListingOrigin listingOrigin(const pe::PeImage& image, std::uint64_t difference, bool relative)
{
    ListingOrigin o;
    if (pe::inHeaderRegion(image, pe::FileOffset{difference})) {
        // In the headers an offset is its own RVA; close to the file's start the listing
        // starts at the difference itself.
        o.inHeader = true;
        o.start = difference >= kBackOff ? difference - kBackOff : difference;
        o.address = image.imageBase + o.start;
    } else {
        // Never before the file's first byte, however close to it the difference lies.
        o.start = difference >= kBackOff ? difference - kBackOff : 0;
        o.sectionIndex = image.sections.findByOffset(pe::FileOffset{difference});
        pe::CurrentSection s;
        if (o.sectionIndex) {
            const auto& e = image.sections[*o.sectionIndex];
            s = {e.virtualAddress, e.pointerToRawData};
        }
        o.address = image.imageBase + o.start - s.pointerToRawData + s.virtualAddress;
    }
    if (relative && pe::usesRelativeAddressing(image))
        o.address -= image.imageBase;
    return o;
}

namespace {

struct Side {
    const pe::PeImage& image;
    DecoderRecord record;
    SideView& view;
    std::uint64_t total = 0;
};

std::string lastNine(const std::string& address)
{
    return address.size() > 9 ? address.substr(address.size() - 9) : address;
}

// The name of what an instruction at `va` (file offset `at`) names at `target`, an address of
// the same form as `va`.
std::string targetName(const Side& side, std::uint64_t va, std::uint64_t at, std::uint64_t target)
{
    // The listing's addresses are file offsets moved by its section (none in the headers) and
    // by the image base, unless image-relative.
    const pe::CurrentSection& s = side.view.section;
    const std::uint64_t delta = va - (at - s.pointerToRawData + s.virtualAddress);
    return pe::targetName(side.image, target - delta);
}

// Formats the side's next instruction into a listing row; nothing when nothing can be
// decoded there (the listing ends).
std::optional<ListingRow> nextRow(const InstructionFormatter& formatter, Side& side,
                                  std::uint8_t& length)
{
    const std::uint64_t va = side.record.virtualAddr;
    const std::uint64_t at = side.record.eip;
    const auto insn = formatter.formatInstruction(side.record);
    if (!insn)
        return std::nullopt;
    ListingRow row;
    row.offset = at;
    length = insn->length;
    row.vaAddress = lastNine(insn->address);
    const auto offset = pe::displayAddressToOffset(side.image, va, side.view.section);
    row.offsetAddress = pe::hexUpper(offset.value, 8) + ":";
    row.bytes = insn->bytes;
    row.text = insn->text;
    if (insn->target)
        row.comment = targetName(side, va, at, *insn->target);
    return row;
}

void endOfPass(CompareState& state, DifferenceView& view)
{
    if (!state.history.empty())
        state.history.pop_back();
    view.message = notFoundMessage();
    state.cursor = {};
    state.headerSkipped = false;
}

} // namespace

DifferenceView findNextDifference(const pe::PeImage& first, const pe::PeImage& second,
                                  const InstructionFormatter& formatter, CompareState& state,
                                  std::uint64_t position1, std::uint64_t position2,
                                  std::int64_t count, bool excludeHeader, const NoiseMask* noise,
                                  bool fullAddresses, Progress* progress)
{
    DifferenceView view;
    view.compareBackEnabled = position1 != 0 || position2 != 0;

    if (excludeHeader && !state.headerSkipped) {
        const HeaderSkip skip = skipHeader(first, second, position1, position2, count, noise, progress);
        view.skippedBytesDiffer = skip.bytesDiffer;
        state.headerSkipped = skip.skipped;
    }

    const auto found =
        firstDifferenceIn(first, second, position1, position2, count, noise, &view.noiseHidden, progress);
    if (progress != nullptr && progress->stopRequested())
        return view; // the caller puts back what this search changed
    if (!found) {
        endOfPass(state, view);
        return view;
    }

    view.found = true;
    const std::int64_t remaining = count - static_cast<std::int64_t>(*found);
    const std::uint64_t diff1 = position1 + *found;
    const std::uint64_t diff2 = position2 + *found;
    state.cursor = {diff1, diff2, remaining};

    Side sides[2] = {{first, {first.file->lazyBytes(), 0, 0, first.arch, first.file.get()}, view.first},
                     {second, {second.file->lazyBytes(), 0, 0, second.arch, second.file.get()}, view.second}};
    const std::uint64_t diffs[2] = {diff1, diff2};
    for (int k = 0; k < 2; ++k) {
        Side& s = sides[k];
        const ListingOrigin o = listingOrigin(s.image, diffs[k], !fullAddresses);
        s.view.difference = diffs[k];
        s.view.listingStart = o.start;
        s.view.inHeader = o.inHeader;
        if (o.sectionIndex) {
            const auto& e = s.image.sections[*o.sectionIndex];
            s.view.section = {e.virtualAddress, e.pointerToRawData};
            s.view.sectionName = e.name();
        }
        if (!o.inHeader) // the second side's choice, made last, is the one that stays
            view.tab = o.sectionIndex && s.image.sections[*o.sectionIndex].code ? ViewTab::Disasm
                                                                                : ViewTab::HexDump;
        s.record.eip = o.start;
        s.record.virtualAddr = o.address;
    }

    const bool shortListing = remaining < kShortListingBelow;
    const int rowLimit = shortListing ? kShortListingRows : kListingRows;
    Side& s1 = sides[0];
    Side& s2 = sides[1];
    std::int64_t balance = 0;
    int balancedRows = 0;
    int leadingEqual = 0;
    bool sawDifferingRow = false;
    // A listing from 72 bytes back may spend its rows before it gets to the difference (one-
    // byte instructions, or the short listing near the end of the extent): it then goes on
    // until each side has listed the row that holds its differing byte, and the two sides
    // stand in step again.
    auto reached = [](const Side& s) { return s.view.listingStart + s.total > s.view.difference; };
    bool extending = false;
    for (int j = 0;; ++j) {
        if (j >= rowLimit) {
            if (!reached(s1) || !reached(s2))
                extending = true;
            else if (!extending || balance == 0)
                break;
        }
        std::uint8_t len1 = 0, len2 = 0;
        if (balance == 0) {
            auto r1 = nextRow(formatter, s1, len1);
            if (!r1)
                break;
            auto r2 = nextRow(formatter, s2, len2);
            if (!r2) {
                // Side 1's row stands alone; the totals count only complete pairs.
                s1.view.rows.push_back(std::move(*r1));
                break;
            }
            const bool differ = r1->bytes != r2->bytes;
            r1->highlight = r2->highlight = differ;
            s1.view.rows.push_back(std::move(*r1));
            s2.view.rows.push_back(std::move(*r2));
            s1.total += len1;
            s2.total += len2;
            balance = static_cast<std::int64_t>(len1) - len2;
            ++balancedRows;
            if (differ)
                sawDifferingRow = true;
            else if (!sawDifferingRow)
                ++leadingEqual;
        } else {
            // The side that is behind catches up, opposite a blank row, even where the side
            // that is ahead has reached the end of its file.
            Side& behind = balance > 0 ? s2 : s1;
            Side& ahead = balance > 0 ? s1 : s2;
            std::uint8_t len = 0;
            auto r = nextRow(formatter, behind, len);
            if (!r)
                break;
            r->highlight = true;
            behind.view.rows.push_back(std::move(*r));
            ListingRow blank;
            blank.blank = true;
            ahead.view.rows.push_back(std::move(blank));
            behind.total += len;
            balance += balance > 0 ? -static_cast<std::int64_t>(len) : len;
        }
    }

    // Dumps reach past the listed bytes, but not past the extent.
    std::uint64_t t = s1.total + kDumpLookAhead;
    if (remaining < static_cast<std::int64_t>(s1.total + kDumpLookAhead)) {
        t = static_cast<std::uint64_t>(remaining);
        state.cursor = {};
    }
    for (Side* s : {&s1, &s2}) {
        s->view.dumpStart = s->view.listingStart;
        s->view.dumpEnd = s->view.difference + t;
    }

    const int extra = (leadingEqual - balancedRows + 56) / 2;
    view.scrollLines = 1 + (extra >= 1 ? extra : 0);
    // A listing that went on past its rows to reach the difference scrolls it into view, as
    // far below the top as a difference 72 bytes into three-byte code stands.
    if (extending) {
        constexpr int kRowsAboveDifference = 14;
        auto highlighted = [](const std::vector<ListingRow>& rows, std::size_t j) {
            return j < rows.size() && rows[j].highlight;
        };
        const std::size_t rows = std::max(s1.view.rows.size(), s2.view.rows.size());
        std::size_t first = 0;
        while (first < rows && !highlighted(s1.view.rows, first) && !highlighted(s2.view.rows, first))
            ++first;
        view.scrollLines = std::max(view.scrollLines, static_cast<int>(first) - kRowsAboveDifference);
    }

    state.cursor.position1 += s1.total;
    state.cursor.position2 += s1.total; // the two positions always move together
    state.cursor.remaining -= static_cast<std::int64_t>(s1.total);

    if (view.first.inHeader || view.second.inHeader) {
        view.label1 = view.label2 = kPeHeaderLabel;
    } else {
        view.label1 = view.first.sectionName;
        view.label2 = view.second.sectionName;
    }
    if (shortListing)
        endOfPass(state, view);
    return view;
}

} // namespace twinscope::compare
