#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/compare/NoiseMask.h"
#include "core/pe/OffsetMeaning.h"
#include "core/pe/PeImage.h"

namespace twinscope::compare {

// Differing bytes with fewer equal bytes than this between them make one region.
constexpr std::uint64_t kMapJoinGap = 8;
// Regions beyond this many are counted, not listed: a map of two unrelated files stays small.
constexpr std::size_t kMaxMapRegions = 100000;

// What a map covers: the pairs from the two starts (which move together), before the header
// skip; the same extent a pass of compare steps walks.
struct MapExtent {
    std::uint64_t start1 = 0;
    std::uint64_t start2 = 0;
    std::uint64_t count = 0;
    bool excludeHeader = true;
    // The whole files are compared (no range): bytes one file has past the other's end are a
    // region of their own, the last.
    bool wholeFiles = false;
    friend bool operator==(const MapExtent&, const MapExtent&) = default;
};

// One stretch of differing bytes: from its first differing pair to its last, in both files.
// Kept small, as a map may hold many: names and meanings are looked up through the map.
struct DifferenceRegion {
    std::uint64_t offset1 = 0;
    std::uint64_t offset2 = 0;
    std::uint64_t length = 0;    // first to last differing byte, both included
    std::uint64_t differing = 0; // how many of its pairs differ
    std::uint32_t section1 = 0;  // the section of each side, into DifferenceMap::sectionNames
    std::uint32_t section2 = 0;
    bool noise = false;          // every differing pair lies in build noise in both files
    // 0 or 1: the bytes are in that file only, past the other's end (the other side's offset is
    // its file size); -1 for bytes both files have.
    std::int8_t onlyIn = -1;
};

struct DifferenceMap {
    MapExtent extent;
    const pe::PeImage* files[2] = {nullptr, nullptr}; // which files it maps, to be told apart only
    std::uint64_t scanStart1 = 0, scanStart2 = 0, scanCount = 0; // after the header skip
    bool headerSkipped = false;
    bool skippedBytesDiffer = false;
    std::vector<DifferenceRegion> regions; // in file order
    std::uint64_t regionCount = 0;    // found, listed or not (noise left out not included)
    std::uint64_t notListed = 0;      // found past the cap
    std::uint64_t noiseLeftOut = 0;   // build noise regions not listed when asked so
    std::uint64_t differingBytes = 0; // in every region found
    bool complete = true;             // false when stopped before the end
    // Section names of both files: 0 outside every section, 1 the headers ("PE Header").
    std::vector<std::string> sectionNames;
    std::shared_ptr<const pe::OffsetMeanings> meanings[2]; // as given in the options

    const std::string& sectionName(const DifferenceRegion& region, int side) const
    {
        return sectionNames[side == 0 ? region.section1 : region.section2];
    }
    // What the region's first differing byte is in the file of `side`; nothing without meanings.
    // The file that lacks a region's bytes has them "past the end".
    pe::Meaning meaning(const DifferenceRegion& region, int side) const;

    // The listed region that holds the pair at `offset1` of the first file, or the first one
    // after it; regions.size() when none does.
    std::size_t regionAtOrAfter(std::uint64_t offset1) const;
    // The listed region nearest to `offset1` (ties to the earlier); regions.size() when empty.
    std::size_t nearestRegion(std::uint64_t offset1) const;
};

struct MapOptions {
    std::uint64_t joinGap = kMapJoinGap;
    std::size_t maxRegions = kMaxMapRegions;
    std::shared_ptr<const NoiseMask> noise; // regions are flagged as noise through it
    bool leaveOutNoise = false;       // noise regions counted in noiseLeftOut, not listed
    std::shared_ptr<const pe::OffsetMeanings> meanings[2]; // kept by the map; none: no meanings
    // Told how far the scan got, now and then; returning false stops it (complete false).
    std::function<bool(std::uint64_t done, std::uint64_t total)> progress;
};

// The options the window and twinscope-cli map with: the build noise of both files, and the
// meanings of both kept by the map for its rows.
MapOptions standardMapOptions(const pe::PeImage& first, const pe::PeImage& second, bool leaveOutNoise = false);

// One pass over the extent at the difference search's speed, listing every difference region.
// Never reads past the end of either file, whatever the extent says; memory grows with the
// regions listed, never with the files.
DifferenceMap mapDifferences(const pe::PeImage& first, const pe::PeImage& second,
                             const MapExtent& extent, const MapOptions& options = {});

// The texts a list of regions shows. Offsets in 8 hex digits (16 where a file needs them), the
// length in decimal; a section or meaning that differs between the files as "first | second".
struct RegionTexts {
    std::string offset1, offset2, length, section, meaning;
};
RegionTexts regionTexts(const DifferenceMap& map, const DifferenceRegion& region);
// An offset as the map prints it: 8 hex digits, 16 only where a file needs them.
std::string regionOffsetText(std::uint64_t offset);

// Which regions a list shows: those of one section (of either file; empty for all) and of build
// noise, of the rest, or both.
enum class NoiseFilter : std::uint8_t { All, WithoutNoise, NoiseOnly };
bool regionShown(const DifferenceMap& map, const DifferenceRegion& region, const std::string& section,
                 NoiseFilter noise);
// The section names the regions lie in, for a filter to offer, in file order without repeats.
std::vector<std::string> regionSections(const DifferenceMap& map);

// A section of the first file as a band of the map's overview: the part of its raw data inside
// the scanned stretch, as offsets of the first file.
struct MapBand {
    std::uint64_t begin = 0, end = 0;
    std::string name;
    bool code = false;
};
std::vector<MapBand> mapBands(const pe::PeImage& first, const DifferenceMap& map);

// "12 regions, 40 differing bytes", with "; 3 more regions not listed" past the cap, the build
// noise left out and, when a list shows fewer than all, "(5 shown)".
std::string mapSummaryText(const DifferenceMap& map, std::optional<std::size_t> shown = std::nullopt);
inline constexpr const char* kMapFailedText = "The differences could not be mapped (not enough memory).";

// The nearest region to `offset1` that a list filtered so shows; regions.size() when none does.
std::size_t nearestShownRegion(const DifferenceMap& map, std::uint64_t offset1, const std::string& section,
                               NoiseFilter noise);

} // namespace twinscope::compare
