#include "core/compare/DifferenceMap.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>

#include "core/compare/CompareTypes.h"
#include "core/compare/DiffSearch.h"
#include "core/compare/DifferenceListing.h"
#include "core/compare/FileVerdicts.h"
#include "core/pe/AddressTranslation.h"
#include "core/pe/HexText.h"
#include "core/pe/NameText.h"
#include "core/pe/NoiseRanges.h"

namespace twinscope::compare {

namespace {

// The scan reports progress and looks for a stop this often.
constexpr std::uint64_t kProgressStep = 16u << 20;

std::uint64_t load64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One bit per byte of `x` (the lowest bit of each byte) that is set when that byte is not 0.
std::uint64_t nonZeroBytes(std::uint64_t x)
{
    x |= x >> 4;
    x |= x >> 2;
    x |= x >> 1;
    return x & 0x0101010101010101ull;
}

// The map's section name numbers of one file, each name stored once, made as they are needed.
class SectionNumbers {
public:
    SectionNumbers(const pe::PeImage& image, std::vector<std::string>& names)
        : image_(image), names_(names), numbers_(image.sections.count(), kUnset)
    {
    }
    std::uint32_t of(std::uint64_t offset)
    {
        if (pe::inHeaderRegion(image_, pe::FileOffset{offset}))
            return 1;
        const auto index = image_.sections.findByOffset(pe::FileOffset{offset});
        if (!index)
            return 0;
        std::uint32_t& number = numbers_[*index];
        if (number == kUnset) {
            const std::string name = image_.sections[*index].name();
            // Never the two fixed names: a section named "" is still a section of its own.
            const auto known = std::find(names_.begin() + 2, names_.end(), name);
            number = static_cast<std::uint32_t>(known - names_.begin());
            if (known == names_.end())
                names_.push_back(name);
        }
        return number;
    }

private:
    static constexpr std::uint32_t kUnset = 0xFFFFFFFF;
    const pe::PeImage& image_;
    std::vector<std::string>& names_;
    std::vector<std::uint32_t> numbers_; // per section of the table
};

// Walks the differing pairs of two files from positions p1 and p2, [0, n), into regions,
// through two windows streamed from the files: a map of two unrelated 4 GiB files holds no
// more of them than a search does.
class RegionScan {
public:
    RegionScan(const pe::FileBytes& a, const pe::FileBytes& b, std::uint64_t p1, std::uint64_t p2,
               std::uint64_t n, std::uint64_t gap)
        : fileA_(a), fileB_(b), p1_(p1), p2_(p2), n_(n), gap_(std::max<std::uint64_t>(gap, 1)),
          bufferA_(new std::uint8_t[kWindow]), bufferB_(new std::uint8_t[kWindow])
    {
    }

    // Given a differing pair at `start`, the last differing pair of its region (no run of
    // `gap` equal pairs or more inside it), counting the differing pairs into `differing`.
    // Two unrelated files make one region of their whole length: `keepGoing` is asked now and
    // then how far the scan got, and the region ends where it says no (`stopped` set).
    template <typename KeepGoing>
    std::uint64_t regionEnd(std::uint64_t start, std::uint64_t& differing, KeepGoing&& keepGoing,
                            bool& stopped)
    {
        std::uint64_t last = start;
        differing = 1;
        std::uint64_t j = start + 1;
        std::uint64_t nextCheck = j + kProgressStep;
        // Whole words while the gap is at least a word: a word whose first differing byte joins
        // the region brings all its differing bytes in, as none of them stands a gap apart.
        if (gap_ >= 8) {
            while (n_ - j >= 8) {
                if (j >= nextCheck) {
                    nextCheck = j + kProgressStep;
                    if (!keepGoing(j)) {
                        stopped = true;
                        return last;
                    }
                }
                if (j + 8 > windowEnd() && !fill(j, 8))
                    return last; // a file has shrunk on disk: its bytes end here
                const std::uint64_t x = load64(a_ + (j - window_)) ^ load64(b_ + (j - window_));
                if (x == 0) {
                    if (j + 7 - last >= gap_)
                        return last;
                    j += 8;
                    continue;
                }
                const std::uint64_t bits = nonZeroBytes(x);
                static_assert(std::endian::native == std::endian::little);
                const std::uint64_t firstAt = j + static_cast<std::uint64_t>(std::countr_zero(bits)) / 8;
                if (firstAt - last - 1 >= gap_)
                    return last;
                last = j + 7 - static_cast<std::uint64_t>(std::countl_zero(bits)) / 8;
                differing += static_cast<std::uint64_t>(std::popcount(bits));
                j += 8;
            }
        }
        for (; j < n_ && j - last - 1 < gap_; ++j) {
            if (j >= windowEnd() && !fill(j, 1))
                return last;
            if (a_[j - window_] != b_[j - window_]) {
                last = j;
                ++differing;
            }
        }
        return last;
    }

private:
    static constexpr std::size_t kWindow = std::size_t{256} << 10;

    std::uint64_t windowEnd() const { return window_ + length_; }
    // Pairs [j, j + kWindow) of both files, or as many as they hold; false when fewer than
    // `need` are there.
    bool fill(std::uint64_t j, std::size_t need)
    {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n_ - j, kWindow));
        const auto x = fileA_.stream(p1_ + j, {bufferA_.get(), want});
        const auto y = fileB_.stream(p2_ + j, {bufferB_.get(), want});
        a_ = x.data();
        b_ = y.data();
        window_ = j;
        length_ = std::min(x.size(), y.size());
        return length_ >= need;
    }

    const pe::FileBytes& fileA_;
    const pe::FileBytes& fileB_;
    std::uint64_t p1_, p2_;
    std::uint64_t n_;
    std::uint64_t gap_;
    std::unique_ptr<std::uint8_t[]> bufferA_, bufferB_;
    const std::uint8_t* a_ = nullptr;
    const std::uint8_t* b_ = nullptr;
    std::uint64_t window_ = 0; // the pair a_[0], b_[0] stand for
    std::size_t length_ = 0;
};

// Whether every differing pair of [start, last] lies in build noise in both files.
bool allNoise(const NoiseMask& noise, const pe::FileBytes& a, const pe::FileBytes& b, std::uint64_t p1,
              std::uint64_t p2, std::uint64_t start, std::uint64_t last)
{
    for (std::uint64_t k = start;;) {
        const auto end1 = noise.noiseEnd(0, p1 + k);
        const auto end2 = end1 ? noise.noiseEnd(1, p2 + k) : std::nullopt;
        if (!end2)
            return false;
        const std::uint64_t covered = std::min(*end1 - p1, *end2 - p2); // first pair not covered
        if (covered > last)
            return true;
        const auto next = streamFirstDifference(a, b, p1 + covered, p2 + covered, last + 1 - covered, nullptr, false);
        if (!next)
            return true;
        k = covered + *next;
    }
}

} // namespace

DifferenceMap mapDifferences(const pe::PeImage& first, const pe::PeImage& second,
                             const MapExtent& extent, const MapOptions& options)
{
    DifferenceMap map;
    map.extent = extent;
    map.sectionNames = {std::string(), std::string(kPeHeaderLabel)};
    map.meanings[0] = options.meanings[0];
    map.meanings[1] = options.meanings[1];
    map.files[0] = &first;
    map.files[1] = &second;
    std::uint64_t p1 = extent.start1;
    std::uint64_t p2 = extent.start2;
    auto count = static_cast<std::int64_t>(
        std::min<std::uint64_t>(extent.count, std::numeric_limits<std::int64_t>::max()));
    const NoiseMask* noise = options.noise && !options.noise->empty() ? options.noise.get() : nullptr;
    if (extent.excludeHeader) {
        const HeaderSkip skip = skipHeader(first, second, p1, p2, count, options.leaveOutNoise ? noise : nullptr);
        map.headerSkipped = skip.skipped;
        map.skippedBytesDiffer = skip.bytesDiffer;
    }
    const std::uint64_t left1 = p1 < first.fileSize() ? first.fileSize() - p1 : 0;
    const std::uint64_t left2 = p2 < second.fileSize() ? second.fileSize() - p2 : 0;
    const std::uint64_t n = count > 0 ? std::min({static_cast<std::uint64_t>(count), left1, left2}) : 0;
    map.scanStart1 = p1;
    map.scanStart2 = p2;
    map.scanCount = n;
    // Whole files of different lengths: the longer one's extra bytes are the last region.
    const auto addTail = [&] {
        const auto tail = extent.wholeFiles ? lengthDifference(first, second) : std::nullopt;
        if (!tail)
            return;
        // Listed even past the cap: it is one region, and the only one that says so.
        ++map.regionCount;
        map.differingBytes += tail->count;
        DifferenceRegion& r = map.regions.emplace_back();
        r.offset1 = tail->longer == 0 ? tail->from : first.fileSize();
        r.offset2 = tail->longer == 1 ? tail->from : second.fileSize();
        r.length = tail->count;
        r.differing = tail->count;
        r.onlyIn = static_cast<std::int8_t>(tail->longer);
        r.section1 = tail->longer == 0 ? SectionNumbers(first, map.sectionNames).of(r.offset1) : 0;
        r.section2 = tail->longer == 1 ? SectionNumbers(second, map.sectionNames).of(r.offset2) : 0;
    };
    if (n == 0) {
        addTail();
        return map;
    }

    RegionScan scan(*first.file, *second.file, p1, p2, n, options.joinGap);
    SectionNumbers sections1(first, map.sectionNames), sections2(second, map.sectionNames);
    std::uint64_t nextReport = kProgressStep;
    for (std::uint64_t i = 0; i < n;) {
        if (i >= nextReport) {
            nextReport = i + kProgressStep;
            if (options.progress && !options.progress(i, n)) {
                map.complete = false;
                return map;
            }
        }
        const std::uint64_t chunkEnd = std::min(n, std::max(i, nextReport));
        const auto found = streamFirstDifference(*first.file, *second.file, p1 + i, p2 + i, chunkEnd - i, nullptr, false);
        if (!found) {
            i = chunkEnd;
            continue;
        }
        const std::uint64_t start = i + *found;
        std::uint64_t differing = 0;
        bool stopped = false;
        const std::uint64_t last = scan.regionEnd(
            start, differing, [&](std::uint64_t at) { return !options.progress || options.progress(at, n); },
            stopped);
        i = last + 1;
        if (stopped) {
            map.complete = false;
            return map;
        }

        const bool isNoise = noise != nullptr && allNoise(*noise, *first.file, *second.file, p1, p2, start, last);
        if (isNoise && options.leaveOutNoise) {
            ++map.noiseLeftOut;
            continue;
        }
        ++map.regionCount;
        map.differingBytes += differing;
        if (map.regions.size() >= options.maxRegions) {
            ++map.notListed;
            continue;
        }
        DifferenceRegion& r = map.regions.emplace_back();
        r.offset1 = p1 + start;
        r.offset2 = p2 + start;
        r.length = last - start + 1;
        r.differing = differing;
        r.noise = isNoise;
        r.section1 = sections1.of(r.offset1);
        r.section2 = sections2.of(r.offset2);
    }
    if (options.progress)
        (void)options.progress(n, n);
    addTail();
    return map;
}

std::size_t DifferenceMap::regionAtOrAfter(std::uint64_t offset1) const
{
    const auto it = std::partition_point(regions.begin(), regions.end(), [&](const DifferenceRegion& r) {
        return r.offset1 + r.length <= offset1;
    });
    return static_cast<std::size_t>(it - regions.begin());
}

std::size_t DifferenceMap::nearestRegion(std::uint64_t offset1) const
{
    const std::size_t after = regionAtOrAfter(offset1);
    if (regions.empty())
        return 0;
    if (after == regions.size())
        return after - 1;
    if (after == 0 || regions[after].offset1 <= offset1)
        return after; // the first region, or the one holding the offset
    const DifferenceRegion& before = regions[after - 1];
    const std::uint64_t toBefore = offset1 - (before.offset1 + before.length - 1);
    const std::uint64_t toNext = regions[after].offset1 - offset1;
    return toNext < toBefore ? after : after - 1;
}

pe::Meaning DifferenceMap::meaning(const DifferenceRegion& region, int side) const
{
    const auto& m = meanings[side == 0 ? 0 : 1];
    if (!m)
        return {};
    if (region.onlyIn >= 0 && region.onlyIn != (side == 0 ? 0 : 1))
        return {pe::MeaningKind::Nowhere, kPastTheEndText, {}};
    return m->at(side == 0 ? region.offset1 : region.offset2);
}

std::string regionOffsetText(std::uint64_t offset)
{
    return offsetText(offset);
}

RegionTexts regionTexts(const DifferenceMap& map, const DifferenceRegion& r)
{
    auto both = [](const std::string& first, const std::string& second) {
        return first == second ? first : first + " | " + second;
    };
    // Bytes one file only has lie in that file's section; the other has none there.
    const std::string section =
        r.onlyIn >= 0 ? pe::shownName(map.sectionName(r, r.onlyIn))
                      : both(pe::shownName(map.sectionName(r, 0)), pe::shownName(map.sectionName(r, 1)));
    return {regionOffsetText(r.offset1), regionOffsetText(r.offset2), std::to_string(r.length), section,
            both(map.meaning(r, 0).text, map.meaning(r, 1).text)};
}

bool regionShown(const DifferenceMap& map, const DifferenceRegion& r, const std::string& section,
                 NoiseFilter noise)
{
    if ((noise == NoiseFilter::WithoutNoise && r.noise) || (noise == NoiseFilter::NoiseOnly && !r.noise))
        return false;
    return section.empty() || map.sectionName(r, 0) == section || map.sectionName(r, 1) == section;
}

std::vector<std::string> regionSections(const DifferenceMap& map)
{
    std::vector<bool> used(map.sectionNames.size(), false);
    std::vector<std::string> names;
    for (const DifferenceRegion& r : map.regions)
        for (const std::uint32_t number : {r.section1, r.section2})
            if (number != 0 && !used[number]) {
                used[number] = true;
                names.push_back(map.sectionNames[number]);
            }
    return names;
}

std::vector<MapBand> mapBands(const pe::PeImage& first, const DifferenceMap& map)
{
    std::vector<MapBand> bands;
    const std::uint64_t begin = map.scanStart1, end = map.scanStart1 + map.scanCount;
    for (const pe::SectionEntry& e : first.sections.entries()) {
        const std::uint64_t from = std::max<std::uint64_t>(e.pointerToRawData, begin);
        const std::uint64_t to = std::min<std::uint64_t>(std::uint64_t{e.pointerToRawData} + e.sizeOfRawData, end);
        if (from < to)
            bands.push_back({from, to, e.name(), e.code});
    }
    return bands;
}

MapOptions standardMapOptions(const pe::PeImage& first, const pe::PeImage& second, bool leaveOutNoise)
{
    MapOptions options;
    options.noise = std::make_shared<const NoiseMask>(pe::noiseRanges(first), pe::noiseRanges(second));
    options.leaveOutNoise = leaveOutNoise;
    options.meanings[0] = std::make_shared<const pe::OffsetMeanings>(first);
    options.meanings[1] = std::make_shared<const pe::OffsetMeanings>(second);
    return options;
}

std::size_t nearestShownRegion(const DifferenceMap& map, std::uint64_t offset1, const std::string& section,
                               NoiseFilter noise)
{
    const auto& regions = map.regions;
    const std::size_t nearest = map.nearestRegion(offset1);
    if (nearest >= regions.size())
        return regions.size();
    // Outwards from the nearest region, both ways, taking the closer of the first shown on
    // each side.
    auto distance = [&](std::size_t k) {
        const DifferenceRegion& r = regions[k];
        if (offset1 < r.offset1)
            return r.offset1 - offset1;
        return offset1 < r.offset1 + r.length ? 0 : offset1 - (r.offset1 + r.length - 1);
    };
    std::size_t after = nearest;
    while (after < regions.size() && !regionShown(map, regions[after], section, noise))
        ++after;
    std::size_t before = nearest;
    while (before > 0 && !regionShown(map, regions[before - 1], section, noise))
        --before;
    const bool hasBefore = before > 0 && before - 1 != after;
    if (after == regions.size())
        return hasBefore ? before - 1 : regions.size();
    if (!hasBefore)
        return after;
    return distance(before - 1) <= distance(after) ? before - 1 : after;
}

std::string mapSummaryText(const DifferenceMap& map, std::optional<std::size_t> shown)
{
    auto plural = [](std::uint64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string text = plural(map.regionCount, "region", "regions") + ", " +
                       plural(map.differingBytes, "differing byte", "differing bytes");
    if (map.notListed != 0)
        text += "; " + plural(map.notListed, "more region not listed", "more regions not listed");
    if (map.noiseLeftOut != 0)
        text += "; " + plural(map.noiseLeftOut, "region", "regions") + " of build noise left out";
    if (!map.complete)
        text += " (stopped before the end)";
    if (shown && *shown != map.regions.size())
        text += " (" + std::to_string(*shown) + " shown)";
    return text;
}

} // namespace twinscope::compare
