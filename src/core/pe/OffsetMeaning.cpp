/*
 * Works out once, for one PE image, which structure claims which file bytes, then answers lookups
 * by offset. The OffsetMeanings constructor first sets the bounds of headers and overlay, then
 * hands itself to MeaningBuilder, which walks headers, noise ranges and data directories and fills
 * spans_, labels_ and links_. A painter shared by these walks gives a byte to whichever structure
 * comes first, so their order in build() decides what is shown. The spans are sorted at the end
 * because at() searches them by halving. at() tries section headers, then spans, then falls back
 * on the section, header or overlay that holds the offset.
 */
#include "core/pe/OffsetMeaning.h"

#include <algorithm>
#include <unordered_map>

#include "core/pe/HeaderFields.h"
#include "core/pe/HexText.h"
#include "core/pe/NameText.h"
#include "core/pe/NoiseRanges.h"
#include "core/pe/PeLimits.h"
#include "core/pe/RangePainter.h"
#include "core/pe/VirtualImage.h"

namespace twinscope::pe {

namespace {


// Offset and width are in bytes, the offset counted from the start of the structure.
struct FieldAt {
    const char* name;
    unsigned offset;
    unsigned width;
};

// Must stay in offset order and cover all 40 bytes without a gap: at() takes the first field that
// ends past the wanted byte and uses it without checking that one was found.
constexpr FieldAt kSectionHeaderFields[] = {
    {"Name", 0, 8},                 {"VirtualSize", 8, 4},          {"VirtualAddress", 12, 4},
    {"SizeOfRawData", 16, 4},       {"PointerToRawData", 20, 4},    {"PointerToRelocations", 24, 4},
    {"PointerToLinenumbers", 28, 4}, {"NumberOfRelocations", 32, 2}, {"NumberOfLinenumbers", 34, 2},
    {"Characteristics", 36, 4},
};

// Adds up to 20 bytes, the step between descriptors in imports().
constexpr FieldAt kImportDescriptorFields[] = {
    {"OriginalFirstThunk", 0, 4}, {"TimeDateStamp", 4, 4}, {"ForwarderChain", 8, 4},
    {"Name", 12, 4},              {"FirstThunk", 16, 4},
};

// Adds up to 40 bytes, the size exports() asks to have mapped before it reads any of these fields.
constexpr FieldAt kExportDirectoryFields[] = {
    {"Characteristics", 0, 4},     {"TimeDateStamp", 4, 4},     {"MajorVersion", 8, 2},
    {"MinorVersion", 10, 2},       {"Name", 12, 4},             {"Base", 16, 4},
    {"NumberOfFunctions", 20, 4},  {"NumberOfNames", 24, 4},    {"AddressOfFunctions", 28, 4},
    {"AddressOfNames", 32, 4},     {"AddressOfNameOrdinals", 36, 4},
};

// Looked up by directory index without a bounds check, so headerFields() relies on meeting at most
// 32 rows, two for each of these 16 names.
constexpr const char* kDirectoryNames[] = {
    "Export", "Import", "Resource", "Exception", "Security", "Base relocation", "Debug",
    "Architecture", "Global pointer", "TLS", "Load configuration", "Bound import", "IAT",
    "Delay import", "CLR runtime", "Reserved",
};

// There is no default case, so a compiler that warns about unhandled enumerators will point here
// when NoiseKind grows.
MeaningKind noiseMeaningKind(NoiseKind kind)
{
    switch (kind) {
    case NoiseKind::LinkTime:
    case NoiseKind::CheckSum: return MeaningKind::NtHeaders;
    case NoiseKind::DebugTime:
    case NoiseKind::PdbSignature: return MeaningKind::Debug;
    case NoiseKind::ExportTime: return MeaningKind::ExportDirectory;
    case NoiseKind::ResourceTime: return MeaningKind::Resource;
    case NoiseKind::RichHeader: return MeaningKind::RichHeader;
    case NoiseKind::Certificate: return MeaningKind::Certificate;
    }
    return MeaningKind::Headers;
}

// Import and export labels are shared by several spans, and the kind of the span supplies the part
// that differs: "KERNEL32.dll!ExitProcess" reads "import thunk KERNEL32.dll!ExitProcess" at one
// place and "hint/name of KERNEL32.dll!ExitProcess" at another. The other kinds store their full
// text and need no prefix.
const char* prefixOf(MeaningKind kind)
{
    switch (kind) {
    case MeaningKind::ImportThunk: return "import thunk ";
    case MeaningKind::ImportHintName: return "hint/name of ";
    case MeaningKind::ImportDllName: return "DLL name ";
    case MeaningKind::ExportAddress: return "export address of ";
    case MeaningKind::ExportNamePointer: return "export name pointer of ";
    case MeaningKind::ExportOrdinal: return "export ordinal of ";
    case MeaningKind::ExportName: return "export name ";
    default: return "";
    }
}

} // namespace

// Paints the structures of one file, innermost first: a byte keeps the first meaning given to it.
class MeaningBuilder {
public:
    MeaningBuilder(const PeImage& image, OffsetMeanings& out)
        : image_(image), out_(out), layout_(image), in_(image.reader())
    {
    }

    // The order of the calls is the order of precedence; moving one changes which text wins
    // wherever structures overlap.
    void build()
    {
        headerFields(); // before the noise: the header's noise fields keep their rows
        // Ahead of the directory walks, so a byte listed as noise keeps that text even when a
        // directory field covers it too.
        for (const NoiseRange& r : noiseRanges(image_))
            add(r.offset, r.size, noiseMeaningKind(r.kind), label(noiseKindText(r.kind)));
        imports();
        exports();
        debugEntries();
        relocations();
        // Comes after the noise so that it takes only the resource bytes still free.
        wholeDirectory(2, MeaningKind::Resource, "resource data");
        // The DOS header takes the first 0x40 bytes and the stub runs from there to the NT
        // headers: with these at 0x100 it is 0xC0 bytes. The test keeps the subtraction from
        // wrapping when they start at or before 0x40; the size is then 0 and add() ignores it.
        add(0x40, image_.ntHeaders > 0x40 ? image_.ntHeaders - 0x40 : 0, MeaningKind::DosStub, label("DOS stub"));
        // The walks append spans in painting order, while the binary search in at() needs them
        // ordered by begin.
        std::sort(out_.spans_.begin(), out_.spans_.end(),
                  [](const auto& a, const auto& b) { return a.begin < b.begin; });
    }

private:
    // A text kept only once it names some byte: in a hostile file most structures lie over
    // bytes an earlier one already claimed.
    struct Label {
        std::string text;
        MeaningLink link;
        // Place in both labels_ and links_ once add() has stored the label; from then on the text
        // above has been moved away and must not be read.
        std::uint32_t index = kUnkept;
    };
    static constexpr std::uint32_t kUnkept = 0xFFFFFFFF;
    static Label label(std::string text, MeaningLink link = {}) { return {std::move(text), link}; }

    // Whether no byte of [offset, offset + size) is left to name: the hot walks then make no
    // text for it.
    bool claimed(std::uint64_t offset, std::uint64_t size) const
    {
        const std::uint64_t fileSize = in_.size();
        // An offset past the end counts as claimed, as there is no byte to name. Capping the size
        // by what is left of the file also keeps the sum from overflowing: in a file of 1000
        // bytes, offset 990 with size 40 asks about [990, 1000).
        return offset >= fileSize || painter_.covers(offset, offset + std::min(size, fileSize - offset));
    }

    // Takes the label by reference so that a caller can pass the same one for several structures;
    // the text is then stored once and the spans share its index.
    void add(std::uint64_t offset, std::uint64_t size, MeaningKind kind, Label& text)
    {
        const std::uint64_t fileSize = in_.size();
        if (offset >= fileSize || size == 0)
            return;
        const std::uint64_t end = offset + std::min(size, fileSize - offset);
        // The callback runs for each piece that was still free, so one call may yield no span, one
        // or several. Painting [100, 140) where [110, 114) is taken leaves [100, 110) and [114,
        // 140), both with the same label.
        painter_.paint(offset, end, [&](std::uint64_t b, std::uint64_t e) {
            if (text.index == kUnkept) {
                out_.labels_.push_back(std::move(text.text)); // from now on named by its index
                // Pushed together with the text, since a single index serves both vectors.
                out_.links_.push_back(text.link);
                text.index = static_cast<std::uint32_t>(out_.labels_.size() - 1);
            }
            out_.spans_.push_back({b, e, text.index, kind});
        });
    }
    void add(std::uint64_t offset, std::uint64_t size, MeaningKind kind, Label&& text)
    {
        // Inside this function the named parameter is an lvalue, so this reaches the overload
        // above rather than calling itself.
        add(offset, size, kind, text);
    }

    // At an RVA, when one run of file bytes backs all of it.
    bool addAtRva(std::uint64_t rva, std::uint64_t size, MeaningKind kind, Label& text)
    {
        const auto offset = layout_.fileOffsetOf(rva, size);
        if (offset)
            add(*offset, size, kind, text);
        // Tells whether the range is mapped, not whether anything was painted: it is true even if
        // every byte was claimed before. relocations() depends on this difference.
        return offset.has_value();
    }
    bool addAtRva(std::uint64_t rva, std::uint64_t size, MeaningKind kind, Label&& text)
    {
        return addAtRva(rva, size, kind, text);
    }

    void fields(std::uint64_t offset, const FieldAt* begin, const FieldAt* end, MeaningKind kind,
                const std::string& prefix, MeaningLink link = {})
    {
        // Each field gets a label of its own, but all of them carry the same link.
        for (const FieldAt* f = begin; f != end; ++f)
            if (!claimed(offset + f->offset, f->width))
                add(offset + f->offset, f->width, kind, label(prefix + f->name, link));
    }

    // The header fields as the "PE Header" tab lists them, each under its group's name.
    void headerFields()
    {
        std::string group;
        MeaningKind kind = MeaningKind::DosHeader;
        int directory = 0;
        const auto rows = headerFieldRows(image_);
        // Position counts the group rows as well, because a link names a row by its place in the
        // whole list.
        for (std::size_t position = 0; position < rows.size(); ++position) {
            const HeaderFieldRow& row = rows[position];
            if (row.group) {
                // Holds for all rows that follow, up to the next group row.
                group = row.name;
                continue;
            }
            // The row gives its offset as hexadecimal text; stoull throws if there are no digits,
            // so every row that is not a group needs one.
            const std::uint64_t offset = std::stoull(row.offset, nullptr, 16);
            // The dump is taken as two characters per byte: 8 characters make a field of 4 bytes.
            const std::uint64_t width = row.dump.size() / 2;
            std::string text;
            if (group == "DOS Header") {
                kind = MeaningKind::DosHeader;
                text = "DOS header " + row.name;
            } else if (group == "Data Directories") {
                kind = MeaningKind::DataDirectory;
                // Each directory has two rows, the address before the size. Row 13 of the group,
                // counted from 0, gives index 6 and is odd, hence the Size of "Debug".
                const int index = directory / 2;
                text = "data directory " + std::to_string(index) + " (" + kDirectoryNames[index] + ") " +
                       (directory % 2 == 0 ? "VirtualAddress" : "Size");
                ++directory;
            } else {
                kind = MeaningKind::NtHeaders;
                text = row.name == "Signature" ? "PE signature"
                                               : (group == "File Header" ? "file header " : "optional header ") + row.name;
            }
            add(offset, width, kind, label(std::move(text), {MeaningTab::Header, position}));
        }
    }

    void imports()
    {
        const std::uint64_t rva = image_.directoryRva(1);
        // The declared size only tells whether there is a directory; the walk below ends at a zero
        // descriptor, at an unmapped one or when the budget runs out.
        if (rva == 0 || image_.directorySize(1) == 0)
            return;
        const unsigned width = image_.arch == Arch::Pe32Plus ? 8 : 4;
        // The top bit of a thunk marks an import by ordinal: bit 63 with 8-byte entries, bit 31
        // with 4-byte ones.
        const std::uint64_t ordinalFlag = std::uint64_t{1} << (8 * width - 1);
        // One allowance for descriptors and functions together, so many descriptors pointing at
        // the same long table cannot multiply the work.
        std::uint64_t budget = importEntryBudget(in_.size());
        // The listing walks the descriptors and their functions in the same order, one row for
        // each: the rows are counted along.
        std::size_t row = 0;
        for (std::uint64_t i = 0; budget > 0; ++i, --budget) {
            const auto at = layout_.fileOffsetOf(rva + 20 * i, 20);
            // The three reads cover the 20 bytes of the descriptor as 8 + 8 + 4; all of them zero
            // marks the end of the table.
            if (!at || (in_.le(*at, 8) == 0 && in_.le(*at + 8, 8) == 0 && in_.u32(*at + 16) == 0))
                return;
            const std::uint64_t nameRva = in_.u32(*at + 12).value_or(0);
            // The raw name gives the length in the file, the shown one goes into texts only; the
            // two need not be equally long.
            const std::string raw = layout_.string(nameRva, kMaxImportNameLength);
            const std::string dll = shownName(raw);
            if (!claimed(*at, 20))
                fields(*at, std::begin(kImportDescriptorFields), std::end(kImportDescriptorFields),
                       MeaningKind::ImportDescriptor,
                       "import descriptor " + std::to_string(i + 1) + " (" + dll + ") ", {MeaningTab::Import, row});
            addAtRva(nameRva, raw.size() + 1, MeaningKind::ImportDllName, label(dll, {MeaningTab::Import, row}));
            // Counted even if none of the descriptor's bytes was free, or every later link would
            // point at the wrong row.
            ++row;

            const std::uint64_t lookup = in_.u32(*at).value_or(0);
            const std::uint64_t bound = in_.u32(*at + 16).value_or(0);
            // Names are read from the lookup table where there is one, otherwise from the table at
            // FirstThunk.
            const std::uint64_t names = lookup != 0 ? lookup : bound;
            // Stops with 1 left because the outer loop still subtracts one for the descriptor;
            // going down to 0 here would make that unsigned subtraction wrap and lift the limit.
            for (std::uint64_t j = 0; budget > 1; ++j, --budget) {
                const auto entry = layout_.fileOffsetOf(names + j * width, width);
                // An entry that is unmapped or unreadable counts as 0 and ends this DLL's list
                // just as the terminator does.
                const std::uint64_t value = entry ? in_.le(*entry, width).value_or(0) : 0;
                if (value == 0)
                    break;
                const bool byOrdinal = (value & ordinalFlag) != 0;
                const std::uint64_t hintRva = value & 0x7FFFFFFF;
                // The name follows a 2-byte hint, which is why the ranges below are 2 + length + 1
                // bytes, the last one for the NUL.
                const std::string name = byOrdinal ? std::string() : layout_.string(hintRva + 2, kMaxImportNameLength);
                // Set in steps rather than by a conditional expression, which GCC takes for a
                // read of an empty optional.
                decltype(layout_.fileOffsetOf(0, 0)) boundAt, hintAt;
                // Only with both tables present is there a second thunk for the function;
                // otherwise the entry read above is already the only one.
                if (lookup != 0 && bound != 0)
                    boundAt = layout_.fileOffsetOf(bound + j * width, width);
                if (!byOrdinal)
                    hintAt = layout_.fileOffsetOf(hintRva, 2 + name.size() + 1);
                // Advanced before the skip below, so that a function with nothing left to name
                // still uses up its row.
                const std::size_t thisRow = row++;
                if (claimed(*entry, width) && (!boundAt || claimed(*boundAt, width)) &&
                    (!hintAt || claimed(*hintAt, 2 + name.size() + 1)))
                    continue; // every byte it would name is named already
                // An ordinal import shows the low 16 bits: a 4-byte entry of 0x8000000C becomes
                // "#12" after the DLL name.
                Label text = label(dll + "!" + (byOrdinal ? "#" + std::to_string(value & 0xFFFF) : shownName(name)),
                                   {MeaningTab::Import, thisRow});
                add(*entry, width, MeaningKind::ImportThunk, text);
                if (boundAt)
                    add(*boundAt, width, MeaningKind::ImportThunk, text);
                if (hintAt)
                    add(*hintAt, 2 + name.size() + 1, MeaningKind::ImportHintName, text);
            }
        }
    }

    void exports()
    {
        const std::uint64_t rva = image_.directoryRva(0);
        if (rva == 0 || image_.directorySize(0) == 0)
            return;
        // All 40 bytes must be mapped in one piece, which lets the field reads below use plain
        // offsets from here.
        const auto at = layout_.fileOffsetOf(rva, 40);
        if (!at)
            return;
        fields(*at, std::begin(kExportDirectoryFields), std::end(kExportDirectoryFields),
               MeaningKind::ExportDirectory, "export directory ");
        const std::uint64_t dllRva = in_.u32(*at + 12).value_or(0);
        addAtRva(dllRva, layout_.string(dllRva, kMaxImportNameLength).size() + 1, MeaningKind::ExportName,
                 label("DLL name"));
        const std::uint64_t base = in_.u32(*at + 16).value_or(0);
        const std::uint64_t budget = exportEntryBudget(in_.size());
        // The declared counts are capped before any loop uses them, as a header can claim up to 4
        // billion entries.
        const std::uint64_t functions = std::min<std::uint64_t>(in_.u32(*at + 20).value_or(0), budget);
        const std::uint64_t names = std::min<std::uint64_t>(in_.u32(*at + 24).value_or(0), budget);
        const std::uint64_t addresses = in_.u32(*at + 28).value_or(0);
        const std::uint64_t namePointers = in_.u32(*at + 32).value_or(0);
        const std::uint64_t ordinals = in_.u32(*at + 36).value_or(0);

        std::vector<Label> nameTexts;                             // one per name table entry
        // Holds positions rather than pointers into nameTexts, whose elements move as the vector
        // grows.
        std::unordered_map<std::uint64_t, std::size_t> nameOf; // function index -> its name's entry
        std::uint64_t nameBytes = exportNameBytesBudget(in_.size());
        for (std::uint64_t i = 0; i < names; ++i) {
            const auto pointer = layout_.fileOffsetOf(namePointers + 4 * i, 4);
            if (!pointer)
                break;
            const std::uint64_t nameRva = in_.u32(*pointer).value_or(0);
            // Each name is limited to 4096 bytes and also to what is left of the total, so
            // overlapping long names cannot add up without bound.
            const std::string raw = layout_.string(nameRva, static_cast<std::size_t>(std::min<std::uint64_t>(nameBytes, 4096)));
            nameBytes -= std::min<std::uint64_t>(nameBytes, raw.size());
            // The export listing lists the named exports in name table order, one row each.
            Label& text = nameTexts.emplace_back(label(shownName(raw), {MeaningTab::Export, i}));
            add(*pointer, 4, MeaningKind::ExportNamePointer, text);
            addAtRva(nameRva, raw.size() + 1, MeaningKind::ExportName, text);
            if (const auto ordinal = layout_.fileOffsetOf(ordinals + 2 * i, 2)) {
                add(*ordinal, 2, MeaningKind::ExportOrdinal, text);
                // emplace keeps the first entry, so a function exported under several names is
                // labelled with the one earliest in the name table.
                nameOf.emplace(in_.u16(*ordinal).value_or(0), nameTexts.size() - 1);
            }
        }
        for (std::uint64_t k = 0; k < functions; ++k) {
            const auto address = layout_.fileOffsetOf(addresses + 4 * k, 4);
            if (!address)
                break;
            if (claimed(*address, 4))
                continue;
            const auto named = nameOf.find(k);
            // The ordinal table holds indexes without the base, so k is compared as it is. Only
            // the text for an unnamed function adds it: base 1 and k 4 give "ordinal 5".
            if (named != nameOf.end())
                add(*address, 4, MeaningKind::ExportAddress, nameTexts[named->second]);
            else
                add(*address, 4, MeaningKind::ExportAddress, label("ordinal " + std::to_string(base + k)));
        }
    }

    void debugEntries()
    {
        const std::uint64_t rva = image_.directoryRva(6);
        // An entry is 28 bytes and an incomplete last one is dropped: a size of 90 gives 3
        // entries.
        const std::uint64_t count =
            std::min<std::uint64_t>(image_.directorySize(6) / 28, kMaxDebugEntries);
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto at = layout_.fileOffsetOf(rva + 28 * i, 28);
            if (!at)
                break;
            const std::string entry = "debug directory entry " + std::to_string(i + 1);
            add(*at, 28, MeaningKind::Debug, label(entry));
            // Offset 24 of an entry holds a file position, not an RVA, so the data is added
            // without going through layout_. Empty data or data past the end of the file is
            // ignored by add().
            add(in_.u32(*at + 24).value_or(0), in_.u32(*at + 16).value_or(0), MeaningKind::Debug,
                label("debug data of " + entry));
        }
    }

    void relocations()
    {
        const std::uint64_t rva = image_.directoryRva(5);
        const std::uint64_t size = image_.directorySize(5);
        // The step is taken at the bottom of the loop from the block's own size; the condition
        // asks for room for a whole 8-byte block header.
        for (std::uint64_t pos = 0; pos + 8 <= size;) {
            const auto at = layout_.fileOffsetOf(rva + pos, 8);
            if (!at)
                return;
            const std::uint64_t blockRva = in_.u32(*at).value_or(0);
            const std::uint64_t blockSize = in_.u32(*at + 4).value_or(0);
            // A block smaller than its own header cannot be right, and a size of 0 would keep the
            // loop at the same place for ever.
            if (blockSize < 8)
                return;
            // A last block that claims more than the directory holds is cut at the directory's
            // end.
            const std::uint64_t length = std::min(blockSize, size - pos);
            Label text = label("base relocation block at RVA " + hexUpper(blockRva, 8));
            // When no single run of file bytes backs the whole block, at least its header is
            // named. The label is still unused then, since a failed call paints nothing.
            if (!addAtRva(rva + pos, length, MeaningKind::Relocation, text))
                add(*at, 8, MeaningKind::Relocation, text);
            pos += blockSize;
        }
    }

    // All or nothing: if the directory is not backed by one run of file bytes, none of it is named
    // here.
    void wholeDirectory(unsigned index, MeaningKind kind, const char* text)
    {
        const std::uint64_t size = image_.directorySize(index);
        if (size != 0)
            addAtRva(image_.directoryRva(index), size, kind, label(text));
    }

    const PeImage& image_;
    OffsetMeanings& out_;
    VirtualImage layout_;
    ByteReader in_;
    // Remembers what has been claimed so far, for add() and claimed() alike, so all walks must go
    // through the same one.
    RangePainter painter_;
};

OffsetMeanings::OffsetMeanings(const PeImage& image)
    : sections_(image.sections), symbols_(image.symbols),
      names_(image.symbols ? &image.symbols->table(image) : nullptr), fileSize_(image.fileSize()),
      sectionTable_(image.ntHeaders + 24 + image.sizeOfOptionalHeader())
{
    // Starts from the declared size of the headers; the loop pulls it back to the first raw data
    // if a section begins earlier.
    headersEnd_ = std::min<std::uint64_t>(image.sizeOfHeaders(), fileSize_);
    for (const SectionEntry& s : sections_.entries()) {
        // A section without raw data occupies nothing in the file, so its pointer must not move
        // either bound.
        if (s.sizeOfRawData == 0)
            continue;
        headersEnd_ = std::min<std::uint64_t>(headersEnd_, s.pointerToRawData);
        // Widened before adding so that a pointer and size near the 32-bit limit do not wrap. Raw
        // data at 0x400 of size 0x200 puts the overlay at 0x600 or later.
        overlayStart_ = std::max<std::uint64_t>(overlayStart_, std::uint64_t{s.pointerToRawData} + s.sizeOfRawData);
    }
    if (overlayStart_ == 0)
        overlayStart_ = fileSize_; // no section holds raw data: nothing is overlay
    // The builder lives only for this statement and writes straight into the members, so they must
    // already be constructed.
    MeaningBuilder(image, *this).build();
}

Meaning OffsetMeanings::at(std::uint64_t offset) const
{
    if (offset >= fileSize_)
        return {MeaningKind::Nowhere, "past the end of the file", {}};
    // Section headers are told by arithmetic: a table may hold 65,535 of them.
    const std::uint64_t count = sections_.count();
    // Tested before the spans, so a section header wins over anything painted on top of it.
    // Comparing the distance rather than an end address avoids an overflow.
    if (offset >= sectionTable_ && offset - sectionTable_ < count * kSectionHeaderSize) {
        const std::uint64_t index = (offset - sectionTable_) / kSectionHeaderSize;
        // With 40-byte headers, 52 bytes into the table is header index 1, byte 12: the
        // VirtualAddress of "section header 2".
        const std::uint64_t within = (offset - sectionTable_) % kSectionHeaderSize;
        const auto field = std::find_if(std::begin(kSectionHeaderFields), std::end(kSectionHeaderFields),
                                        [&](const FieldAt& f) { return within < f.offset + f.width; });
        return {MeaningKind::SectionHeader, "section header " + std::to_string(index + 1) + " (" +
                                                shownName(sections_[index].name()) + ") " + field->name,
                {}};
    }
    // Finds the first span that begins after the offset. As spans do not overlap, only the one
    // before it can hold the byte, and its end is exclusive: with [100, 110) and [114, 140),
    // offset 112 finds the second, steps back to the first and matches neither.
    auto it = std::upper_bound(spans_.begin(), spans_.end(), offset,
                               [](std::uint64_t at, const Span& s) { return at < s.begin; });
    if (it != spans_.begin() && offset < std::prev(it)->end) {
        const Span& s = *std::prev(it);
        return {s.kind, prefixOf(s.kind) + labels_[s.label], links_[s.label]};
    }
    if (const auto index = sections_.findByOffset(FileOffset{offset})) {
        const SectionEntry& e = sections_[*index];
        // The distance into the raw data carries over to memory: offset 0x41C in a section with
        // raw data at 0x400 and address 0x1000 is RVA 0x101C.
        const std::uint64_t rva = e.virtualAddress + (offset - e.pointerToRawData);
        std::string text = "section " + shownName(e.name()) + " at RVA " + hexUpper(rva, 8);
        // Where the file names what lies there: "function str_rep+0x1C in section .text ...".
        if (names_ && rva <= 0xFFFFFFFFu) {
            // The range check before it makes the narrowing exact; an empty answer leaves the
            // plain section text.
            if (std::string named = symbolPlace(*names_, static_cast<std::uint32_t>(rva)); !named.empty())
                text = named + " in " + text;
        }
        return {MeaningKind::Section, std::move(text), {}};
    }
    if (offset < headersEnd_)
        return {MeaningKind::Headers, "PE headers", {}};
    // Reached only when no section holds the byte, so what lies below this bound is a gap,
    // reported by the last return.
    if (offset >= overlayStart_)
        return {MeaningKind::Overlay, "overlay", {}};
    return {MeaningKind::Headers, "between sections", {}};
}

} // namespace twinscope::pe
