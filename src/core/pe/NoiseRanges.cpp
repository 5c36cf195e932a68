#include "core/pe/NoiseRanges.h"

#include <algorithm>

#include "core/pe/VirtualImage.h"

namespace twinscope::pe {

namespace {

// Offsets from the "PE\0\0" signature.
constexpr std::uint64_t kLinkTimeAt = 8;
// 4 bytes of signature, 20 of file header and 64 into the optional header; the place is the same
// for PE32 and PE32+.
constexpr std::uint64_t kCheckSumAt = 88;

constexpr unsigned kExportDirectory = 0;
constexpr unsigned kResourceDirectory = 2;
constexpr unsigned kSecurityDirectory = 4;
constexpr unsigned kDebugDirectory = 6;

constexpr std::uint64_t kDebugEntrySize = 28;
constexpr std::uint32_t kDebugTypeCodeView = 2;

constexpr std::uint32_t kRich = 0x68636952; // "Rich"
constexpr std::uint32_t kDanS = 0x536E6144; // "DanS"

class Collector {
public:
    explicit Collector(const PeImage& image) : image_(image), layout_(image), in_(image.reader()) {}

    // Moves the list out, so it is called once, last. Ranges are neither merged nor deduplicated:
    // two debug entries that point to the same record give the same range twice.
    std::vector<NoiseRange> take()
    {
        std::sort(ranges_.begin(), ranges_.end(),
                  [](const NoiseRange& a, const NoiseRange& b) { return a.offset < b.offset; });
        return std::move(ranges_);
    }

    // At a file offset, when all of it lies in the file.
    void atOffset(std::uint64_t offset, std::uint64_t size, NoiseKind kind)
    {
        // Every range passes through here, which is what keeps ranges empty or beyond the end of
        // the file out of the result.
        if (size != 0 && in_.contains(offset, size))
            ranges_.push_back({offset, size, kind});
    }

    // At an RVA, when one run of file bytes backs all of it.
    void atRva(std::uint64_t rva, std::uint64_t size, NoiseKind kind)
    {
        if (const auto offset = layout_.fileOffsetOf(rva, size))
            atOffset(*offset, size, kind);
    }

    void headers()
    {
        atOffset(image_.ntHeaders + kLinkTimeAt, 4, NoiseKind::LinkTime);
        atOffset(image_.ntHeaders + kCheckSumAt, 4, NoiseKind::CheckSum);
    }

    void directoryTimes()
    {
        // The time stamp is the second 32-bit field in both directories, hence the 4 added to the
        // RVA.
        if (image_.directorySize(kExportDirectory) != 0)
            atRva(std::uint64_t{image_.directoryRva(kExportDirectory)} + 4, 4, NoiseKind::ExportTime);
        if (image_.directorySize(kResourceDirectory) != 0)
            atRva(std::uint64_t{image_.directoryRva(kResourceDirectory)} + 4, 4, NoiseKind::ResourceTime);
    }

    void debugEntries()
    {
        for (const std::uint64_t entry : debugEntryOffsets(image_)) {
            atOffset(entry + 4, 4, NoiseKind::DebugTime);
            if (in_.u32(entry + 12).value_or(0) != kDebugTypeCodeView)
                continue;
            const std::uint64_t dataSize = in_.u32(entry + 16).value_or(0);
            const std::uint64_t data = in_.u32(entry + 24).value_or(0); // a file offset
            if (!in_.contains(data, dataSize))
                continue;
            const auto signature = in_.u32(data);
            if (signature == 0x53445352 && dataSize >= 24) // "RSDS": GUID and age
                atOffset(data + 4, 20, NoiseKind::PdbSignature);
            else if (signature == 0x3031424E && dataSize >= 16) // "NB10": time stamp and age
                atOffset(data + 8, 8, NoiseKind::PdbSignature);
        }
    }

    // The Rich header lies between the DOS stub and the PE signature: "Rich" and an XOR key,
    // preceded by the XOR-ed "DanS" that starts it.
    void richHeader()
    {
        // The search stops at the PE signature or the end of the file, whichever comes first,
        // since ntHeaders is a value taken from the image.
        const std::uint64_t limit = std::min<std::uint64_t>(image_.ntHeaders, in_.size());
        // Starts after the 64-byte DOS header and moves in 4-byte steps; "Rich" and the key after
        // it must both fit below the limit.
        for (std::uint64_t at = 0x40; at + 8 <= limit; at += 4) {
            if (in_.u32(at) != kRich)
                continue;
            const std::uint32_t key = in_.u32(at + 4).value_or(0);
            // Walks backwards from "Rich" to the word that equals "DanS" XOR the key. The bound is
            // checked before the subtraction, so start does not go below 0x40.
            for (std::uint64_t start = at; start >= 0x40 + 4;) {
                start -= 4;
                if (in_.u32(start) == (kDanS ^ key)) {
                    // Runs through the key: "DanS" at 0x80 and "Rich" at 0xC0 give 0x48 bytes from
                    // 0x80.
                    atOffset(start, at + 8 - start, NoiseKind::RichHeader);
                    return;
                }
            }
            // Only the first "Rich" is tried; without a matching start nothing is recorded.
            return;
        }
    }

    // The security directory's address is a file offset, not an RVA.
    void certificates()
    {
        const std::uint64_t offset = image_.directoryRva(kSecurityDirectory);
        const std::uint64_t size = image_.directorySize(kSecurityDirectory);
        if (size == 0 || offset >= in_.size())
            return;
        // Clipped because atOffset drops a range that overruns the file: offset 900 and size 200
        // in a file of 1000 bytes leave 100. The check above keeps the subtraction from going
        // below zero.
        atOffset(offset, std::min(size, in_.size() - offset), NoiseKind::Certificate);
    }

private:
    const PeImage& image_;
    VirtualImage layout_;
    ByteReader in_;
    std::vector<NoiseRange> ranges_;
};

} // namespace

std::vector<std::pair<std::uint64_t, std::uint64_t>> debugDirectoryRanges(const PeImage& image)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    // Records live in data sections: one that claims the headers or code is no record, and
    // taking it for one would hide what changed there.
    const auto overlapsCodeOrHeaders = [&](std::uint64_t begin, std::uint64_t end) {
        if (begin < image.sizeOfHeaders())
            return true;
        for (const SectionEntry& e : image.sections.entries())
            if (e.code && begin < std::uint64_t{e.pointerToRawData} + e.sizeOfRawData && e.pointerToRawData < end)
                return true;
        return false;
    };
    const ByteReader in = image.reader();
    for (const std::uint64_t entry : debugEntryOffsets(image)) {
        out.emplace_back(entry, entry + kDebugEntrySize);
        const std::uint64_t dataSize = in.u32(entry + 16).value_or(0);
        const std::uint64_t data = in.u32(entry + 24).value_or(0); // a file offset
        if (dataSize != 0 && dataSize <= kMaxDebugRecordSize && in.contains(data, dataSize) &&
            !overlapsCodeOrHeaders(data, data + dataSize))
            out.emplace_back(data, data + dataSize);
    }
    makeDisjoint(out); // entries that name the same bytes (or overlap) count them once
    return out;
}

std::vector<std::uint64_t> debugEntryOffsets(const PeImage& image)
{
    std::vector<std::uint64_t> out;
    const VirtualImage layout(image);
    const std::uint64_t rva = image.directoryRva(kDebugDirectory);
    const std::uint64_t count =
        std::min<std::uint64_t>(image.directorySize(kDebugDirectory) / kDebugEntrySize, kMaxDebugEntries);
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto entry = layout.fileOffsetOf(rva + i * kDebugEntrySize, kDebugEntrySize);
        if (!entry)
            break; // the rest of the directory is not in the file either
        out.push_back(*entry);
    }
    return out;
}

void makeDisjoint(std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges)
{
    std::sort(ranges.begin(), ranges.end());
    std::size_t kept = 0;
    for (const auto& r : ranges) {
        if (kept != 0 && r.first <= ranges[kept - 1].second)
            ranges[kept - 1].second = std::max(ranges[kept - 1].second, r.second);
        else
            ranges[kept++] = r;
    }
    ranges.resize(kept);
}

const char* noiseKindText(NoiseKind kind)
{
    switch (kind) {
    case NoiseKind::LinkTime: return "file header TimeDateStamp";
    case NoiseKind::CheckSum: return "optional header CheckSum";
    case NoiseKind::DebugTime: return "debug directory TimeDateStamp";
    case NoiseKind::PdbSignature: return "CodeView PDB signature and age";
    case NoiseKind::ExportTime: return "export directory TimeDateStamp";
    case NoiseKind::ResourceTime: return "resource directory TimeDateStamp";
    case NoiseKind::RichHeader: return "Rich header";
    case NoiseKind::Certificate: return "certificate table";
    }
    return "";
}

// Steps may run in any order, but take() must come last.
std::vector<NoiseRange> noiseRanges(const PeImage& image)
{
    Collector c(image);
    c.headers();
    c.richHeader();
    c.directoryTimes();
    c.debugEntries();
    c.certificates();
    return c.take();
}

} // namespace twinscope::pe
