#include "core/pe/PdbFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "core/pe/ByteReader.h"

namespace twinscope::pe {

namespace {

constexpr std::uint8_t kMsfMagic[32] = {'M', 'i', 'c',  'r',  'o',  's', 'o', 'f', 't', ' ', 'C',
                                        '/', 'C', '+',  '+',  ' ',  'M', 'S', 'F', ' ', '7', '.',
                                        '0', '0', '\r', '\n', 0x1A, 'D', 'S', 0,   0,   0};
constexpr std::size_t kSuperBlockSize = 56;
constexpr std::uint32_t kMinBlockSize = 512;
constexpr std::uint32_t kMaxBlockSize = 65536;
constexpr std::uint32_t kNilStreamSize = 0xFFFFFFFF;

// The fixed streams of a program database.
constexpr std::size_t kInfoStream = 1;
constexpr std::size_t kTypeStream = 2;
constexpr std::size_t kDbiStream = 3;
constexpr std::uint16_t kNoStream = 0xFFFF;

// PDB info stream: Version, Signature, Age, then the GUID.
constexpr std::size_t kInfoAge = 8;
constexpr std::size_t kInfoGuid = 12;
constexpr std::size_t kInfoSize = 28;

// DBI stream header fields this reader uses.
constexpr std::size_t kDbiHeaderSize = 64;
constexpr std::size_t kDbiVersionSignature = 0; // -1 for every format since VC 4.1
constexpr std::size_t kDbiSymRecordStream = 20;
constexpr std::size_t kDbiModInfoSize = 24;

// Fixed part of a module info entry; the module and object file names follow it.
constexpr std::size_t kModInfoFixed = 64;
constexpr std::size_t kModSymStream = 34;
constexpr std::size_t kModSymByteSize = 36;

// What a module's symbol stream starts with for CodeView records of the current layout.
constexpr std::uint32_t kCvSignatureC13 = 4;

enum : std::uint16_t {
    S_LDATA32 = 0x110C,
    S_GDATA32 = 0x110D,
    S_PUB32 = 0x110E,
    S_LPROC32 = 0x110F,
    S_GPROC32 = 0x1110,
    S_LTHREAD32 = 0x1112,
    S_GTHREAD32 = 0x1113,
    S_LPROC32_ID = 0x1146,
    S_GPROC32_ID = 0x1147,
    S_LPROC32_DPC = 0x1155,
    S_LPROC32_DPC_ID = 0x1156,
};

// Offsets inside a record's data (after its length and kind).
constexpr std::size_t kProcCodeSize = 12;
constexpr std::size_t kProcCodeOffset = 28;
constexpr std::size_t kProcSegment = 32;
constexpr std::size_t kProcName = 35;  // after the one byte of flags
constexpr std::size_t kDataOffset = 4; // also S_PUB32's, after its flags
constexpr std::size_t kDataSegment = 8;
constexpr std::size_t kDataName = 10;
constexpr std::size_t kDataType = 0;

// Type stream header: Version, HeaderSize, TypeIndexBegin, TypeIndexEnd, TypeRecordBytes, then
// the hash fields this reader has no use for.
constexpr std::size_t kTpiHeaderSize = 56;
constexpr std::size_t kTpiHeaderSizeField = 4;
constexpr std::size_t kTpiIndexBegin = 8;
constexpr std::size_t kTpiIndexEnd = 12;
constexpr std::size_t kTpiRecordBytes = 16;

// Below this a type index names a simple type by its bits, not a record.
constexpr std::uint32_t kFirstRecordIndex = 0x1000;
// A data symbol is never larger than an image can be; a size past this is a damaged record.
constexpr std::uint64_t kMaxDataSize = 1u << 30;
// Modifiers and enums lead on to other types; a sound stream never chains more than a few.
constexpr int kMaxTypeChain = 16;

enum : std::uint16_t {
    LF_MODIFIER = 0x1001,
    LF_POINTER = 0x1002,
    LF_ARRAY = 0x1503,
    LF_CLASS = 0x1504,
    LF_STRUCTURE = 0x1505,
    LF_UNION = 0x1506,
    LF_ENUM = 0x1507,
};
enum : std::uint16_t {
    LF_CHAR = 0x8000,
    LF_SHORT = 0x8001,
    LF_USHORT = 0x8002,
    LF_LONG = 0x8003,
    LF_ULONG = 0x8004,
    LF_QUADWORD = 0x8009,
    LF_UQUADWORD = 0x800A,
};

// Offsets inside a type record's data (after its length and kind).
constexpr std::size_t kPointerAttributes = 4;
constexpr std::size_t kArraySize = 8;
constexpr std::size_t kClassSize = 16;
constexpr std::size_t kUnionSize = 8;
constexpr std::size_t kEnumUnderlying = 4;
constexpr std::size_t kAggregateProperties = 2;
constexpr std::uint16_t kForwardReference = 0x80;
constexpr std::uint16_t kHasUniqueName = 0x200;

std::uint64_t blocksFor(std::uint64_t bytes, std::uint32_t blockSize)
{
    return (bytes + blockSize - 1) / blockSize;
}

// A simple type's size from its index: pointers by their mode, the rest by their kind. What has
// no size (void, "no type") or is not listed here is 0.
std::uint32_t simpleTypeSize(std::uint32_t type)
{
    switch ((type >> 8) & 0xF) {
    case 0:
        break;
    case 1: // 16-bit near
        return 2;
    case 2: // 16-bit far and huge
    case 3:
        return 4;
    case 4: // 32-bit near
        return 4;
    case 5: // 32-bit far: a selector and an offset
        return 6;
    case 6:
        return 8;
    case 7:
        return 16;
    default:
        return 0;
    }
    switch (type & 0xFF) {
    case 0x10: // signed and unsigned char, the 8-bit ints, char, bool, char8_t
    case 0x20:
    case 0x68:
    case 0x69:
    case 0x70:
    case 0x30:
    case 0x7C:
        return 1;
    case 0x11: // short, the 16-bit ints, wchar_t, char16_t, 16-bit bool
    case 0x21:
    case 0x72:
    case 0x73:
    case 0x71:
    case 0x7A:
    case 0x31:
        return 2;
    case 0x08: // HRESULT
    case 0x12: // long, int, char32_t, float, 32-bit bool
    case 0x22:
    case 0x74:
    case 0x75:
    case 0x7B:
    case 0x40:
    case 0x32:
        return 4;
    case 0x13: // quad, the 64-bit ints, double, 64-bit bool
    case 0x23:
    case 0x76:
    case 0x77:
    case 0x41:
    case 0x33:
        return 8;
    case 0x42: // 80-bit float
        return 10;
    case 0x14: // octa, the 128-bit ints, 128-bit float
    case 0x24:
    case 0x78:
    case 0x79:
    case 0x43:
        return 16;
    default:
        return 0;
    }
}

// A numeric leaf at `at`: a value below 0x8000 is itself, a larger one follows its kind. On
// success `at` moves past it. A kind that is no integer, or a leaf cut short, is no value.
std::optional<std::uint64_t> numericLeaf(std::span<const std::uint8_t> data, std::size_t& at)
{
    if (at > data.size() || data.size() - at < 2)
        return std::nullopt;
    const std::uint16_t leaf = le16(&data[at]);
    if (leaf < 0x8000) {
        at += 2;
        return leaf;
    }
    std::size_t width = 0;
    bool signedValue = false;
    switch (leaf) {
    case LF_CHAR:
        width = 1;
        signedValue = true;
        break;
    case LF_SHORT:
        signedValue = true;
        [[fallthrough]];
    case LF_USHORT:
        width = 2;
        break;
    case LF_LONG:
        signedValue = true;
        [[fallthrough]];
    case LF_ULONG:
        width = 4;
        break;
    case LF_QUADWORD:
        signedValue = true;
        [[fallthrough]];
    case LF_UQUADWORD:
        width = 8;
        break;
    default:
        return std::nullopt;
    }
    if (data.size() - at - 2 < width)
        return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i)
        v |= std::uint64_t{data[at + 2 + i]} << (8 * i);
    at += 2 + width;
    // A negative size is no size: answered as one past every cap.
    return signedValue && (v >> (8 * width - 1)) != 0 ? UINT64_MAX : v;
}

std::uint32_t dataSize(std::optional<std::uint64_t> bytes)
{
    return bytes && *bytes <= kMaxDataSize ? static_cast<std::uint32_t>(*bytes) : 0;
}

// A name at `at`, to its NUL or the end of the record; `at` moves past the NUL.
std::string_view nameAt(std::span<const std::uint8_t> data, std::size_t& at)
{
    if (at >= data.size())
        return {};
    const auto* begin = reinterpret_cast<const char*>(data.data() + at);
    const void* nul = std::memchr(begin, 0, data.size() - at);
    const std::size_t length =
        nul != nullptr ? std::size_t(static_cast<const char*>(nul) - begin) : data.size() - at;
    at += length + 1;
    return {begin, length};
}

// A data symbol, by its place in the output, and the type its size is read from.
struct TypedData {
    std::size_t symbol = 0;
    std::uint32_t type = 0;
};

// The sizes of what a type stream describes. The records are indexed once, by where each one
// starts; a record whose length cannot be right ends the index, and every type from it on is
// unknown, as is one outside the indexes the header declares. A chain of modifiers is followed
// so far and no further, so a cycle ends.
class TypeSizes {
  public:
    // `records`: the type records, the first of them numbered `begin`, `end` one past the last.
    TypeSizes(std::span<const std::uint8_t> records, std::uint32_t begin, std::uint32_t end)
        : records_(records), begin_(begin)
    {
        // A record takes at least four bytes, so the bytes bound the index as well as the header.
        const std::size_t declared = end > begin ? end - begin : 0;
        offsets_.reserve(std::min(declared, records.size() / 4));
        std::size_t pos = 0;
        while (offsets_.size() < declared && records.size() - pos >= 4) {
            const std::size_t length = le16(&records[pos]);
            if (length < 2 || length > records.size() - pos - 2)
                break;
            offsets_.push_back(static_cast<std::uint32_t>(pos));
            pos += 2 + length;
        }
    }

    // Each data symbol's length from its type; 0 where the type has no size this can tell.
    void fill(std::vector<PdbSymbol>& out, const std::vector<TypedData>& data) const
    {
        // A forward reference says nothing of the size: the definition of the same name does.
        // Those names are gathered first and found in one pass over the records, so the pass
        // costs what the stream holds and what it keeps is bounded by the symbols.
        std::vector<std::pair<std::size_t, std::string_view>> forward;
        for (const TypedData& d : data) {
            const Size size = of(d.type);
            if (size.forwardTo.empty())
                out[d.symbol].length = size.bytes;
            else
                forward.emplace_back(d.symbol, size.forwardTo);
        }
        if (forward.empty())
            return;
        std::unordered_map<std::string_view, std::uint32_t> definitions;
        definitions.reserve(forward.size());
        for (const auto& f : forward)
            definitions.emplace(f.second, 0);
        std::size_t unfound = definitions.size();
        for (std::size_t k = 0; k < offsets_.size() && unfound > 0; ++k) {
            std::uint16_t kind = 0;
            const auto record = at(k, kind);
            if (kind != LF_CLASS && kind != LF_STRUCTURE && kind != LF_UNION)
                continue;
            const Aggregate a = aggregateFields(kind, record);
            const std::uint32_t bytes = dataSize(a.size);
            if (a.forward || bytes == 0)
                continue;
            const auto found = definitions.find(a.key);
            if (found != definitions.end() && found->second == 0) {
                found->second = bytes; // the first definition of a name is the one
                --unfound;
            }
        }
        for (const auto& [symbol, key] : forward)
            out[symbol].length = definitions.find(key)->second;
    }

  private:
    // A size, or the name of the definition that has it.
    struct Size {
        std::uint32_t bytes = 0;
        std::string_view forwardTo;
    };

    Size of(std::uint32_t type) const
    {
        for (int depth = 0; depth < kMaxTypeChain; ++depth) {
            if (type < kFirstRecordIndex)
                return {simpleTypeSize(type), {}};
            std::uint16_t kind = 0;
            const std::span<const std::uint8_t> data = type >= begin_
                                                           ? at(std::size_t{type - begin_}, kind)
                                                           : std::span<const std::uint8_t>{};
            switch (kind) {
            case LF_MODIFIER:
            case LF_ENUM: {
                const std::size_t next = kind == LF_ENUM ? kEnumUnderlying : 0;
                if (data.size() < next + 4)
                    return {};
                type = le32(&data[next]);
                continue;
            }
            case LF_POINTER:
                if (data.size() < kPointerAttributes + 4)
                    return {};
                return {(le32(&data[kPointerAttributes]) >> 13) & 0x3F, {}};
            case LF_ARRAY: {
                std::size_t leaf = kArraySize;
                return {dataSize(numericLeaf(data, leaf)), {}};
            }
            case LF_CLASS:
            case LF_STRUCTURE:
            case LF_UNION: {
                const Aggregate a = aggregateFields(kind, data);
                if (a.forward)
                    return {0, a.key};
                return {dataSize(a.size), {}};
            }
            default:
                return {}; // procedures, bit fields, no record at all: nothing with a size
            }
        }
        return {};
    }

    // The data of the k-th record and its kind; empty, kind 0, when there is no such record.
    std::span<const std::uint8_t> at(std::size_t k, std::uint16_t& kind) const
    {
        kind = 0;
        if (k >= offsets_.size())
            return {};
        const std::size_t pos = offsets_[k];
        kind = le16(&records_[pos + 2]);
        return records_.subspan(pos + 4, le16(&records_[pos]) - 2u);
    }

    struct Aggregate {
        bool forward = false;
        std::optional<std::uint64_t> size;
        std::string_view key; // the unique name where there is one, else the name
    };
    static Aggregate aggregateFields(std::uint16_t kind, std::span<const std::uint8_t> data)
    {
        Aggregate a;
        if (data.size() < kAggregateProperties + 2)
            return a;
        const std::uint16_t properties = le16(&data[kAggregateProperties]);
        a.forward = (properties & kForwardReference) != 0;
        std::size_t at = kind == LF_UNION ? kUnionSize : kClassSize;
        a.size = numericLeaf(data, at);
        if (!a.size)
            return a;
        a.key = nameAt(data, at);
        if ((properties & kHasUniqueName) != 0)
            a.key = nameAt(data, at);
        return a;
    }

    std::span<const std::uint8_t> records_;
    std::uint32_t begin_;
    std::vector<std::uint32_t> offsets_;
};

// Collects symbols from CodeView record runs, under the cap, noting what it had to leave out.
class Collector {
  public:
    explicit Collector(std::vector<PdbSymbol>& out) : out_(out) {}

    bool full() const { return full_; }
    bool truncated() const { return truncated_; }
    void leftOut() { truncated_ = true; }
    const std::vector<TypedData>& typedData() const { return typed_; }

    // Records one after another; each says how long it is. A length that cannot be right
    // leaves the rest of the run unread, since nothing after it can be found again.
    void walk(std::span<const std::uint8_t> run)
    {
        const std::uint8_t* p = run.data();
        const std::size_t n = run.size();
        std::size_t pos = 0;
        while (!full_ && n - pos >= 4) {
            const std::size_t length = le16(p + pos);
            if (length < 2 || length > n - pos - 2) {
                truncated_ = true;
                return;
            }
            take(le16(p + pos + 2), run.subspan(pos + 4, length - 2));
            pos += 2 + length;
        }
    }

  private:
    void take(std::uint16_t kind, std::span<const std::uint8_t> data)
    {
        switch (kind) {
        case S_LPROC32:
        case S_GPROC32:
        case S_LPROC32_ID:
        case S_GPROC32_ID:
        case S_LPROC32_DPC:
        case S_LPROC32_DPC_ID:
            if (data.size() < kProcName)
                break;
            add(data, kProcName,
                {.segment = le16(&data[kProcSegment]),
                 .offset = le32(&data[kProcCodeOffset]),
                 .length = le32(&data[kProcCodeSize]),
                 .function = true,
                 .name = {}});
            return;
        case S_LDATA32:
        case S_GDATA32:
        case S_LTHREAD32:
        case S_GTHREAD32:
            if (data.size() < kDataName)
                break;
            if (add(data, kDataName,
                    {.segment = le16(&data[kDataSegment]),
                     .offset = le32(&data[kDataOffset]),
                     .name = {}}))
                typed_.push_back({out_.size() - 1, le32(&data[kDataType])});
            return;
        case S_PUB32:
            if (data.size() < kDataName)
                break;
            add(data, kDataName,
                {.segment = le16(&data[kDataSegment]),
                 .offset = le32(&data[kDataOffset]),
                 .function = (le32(&data[0]) & 3) != 0,
                 .fromPublics = true,
                 .name = {}});
            return;
        default:
            return;
        }
        truncated_ = true; // a record of a kind we read, too short for its fixed fields
    }

    // `symbol` has all but its name, which starts at `nameAt` in the record's data. True when
    // it was taken.
    bool add(std::span<const std::uint8_t> data, std::size_t nameAt, PdbSymbol symbol)
    {
        if (symbol.segment == 0)
            return false; // absolute and unplaced symbols name nothing in the image
        const auto* name = reinterpret_cast<const char*>(data.data() + nameAt);
        const std::size_t room = data.size() - nameAt;
        const void* nul = std::memchr(name, 0, room);
        const std::size_t nameLength =
            nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - name) : room;
        if (nameLength == 0)
            return false;
        if (out_.size() >= kMaxPdbSymbols) {
            full_ = truncated_ = true;
            return false;
        }
        symbol.name.assign(name, nameLength);
        out_.push_back(std::move(symbol));
        return true;
    }

    std::vector<PdbSymbol>& out_;
    std::vector<TypedData> typed_;
    bool full_ = false;
    bool truncated_ = false;
};

struct ModuleStream {
    std::uint16_t stream = kNoStream;
    std::uint32_t symBytes = 0;
};

} // namespace

std::string identityText(const PdbIdentity& id)
{
    const std::uint8_t* g = id.guid.data();
    char text[64];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X} age %u",
                  static_cast<unsigned>(le32(g)), unsigned{le16(g + 4)}, unsigned{le16(g + 6)},
                  g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15],
                  static_cast<unsigned>(id.age));
    return text;
}

std::string pdbErrorText(PdbError error)
{
    switch (error) {
    case PdbError::NotMsf:
        return "is not a program database (MSF 7.0)";
    case PdbError::Malformed:
        break;
    }
    return "is a damaged program database";
}

// A file cut short opens as long as its superblock, directory and info stream are whole: the
// streams whose blocks lie past its end are left out of symbols() and reported as truncated.
// NumBlocks is held against each block number, not against the file's size, for the same
// reason.
std::variant<PdbFile, PdbError> PdbFile::open(std::shared_ptr<const FileBytes> file)
{
    const auto super = file->view(0, kSuperBlockSize);
    if (super.size() < kSuperBlockSize ||
        std::memcmp(super.data(), kMsfMagic, sizeof kMsfMagic) != 0)
        return PdbError::NotMsf;
    const std::uint8_t* sb = super.data();
    const std::uint32_t blockSize = le32(sb + 32);
    const std::uint32_t numBlocks = le32(sb + 40);
    const std::uint32_t directoryBytes = le32(sb + 44);
    const std::uint32_t blockMapAddr = le32(sb + 52);
    if (blockSize < kMinBlockSize || blockSize > kMaxBlockSize ||
        (blockSize & (blockSize - 1)) != 0)
        return PdbError::Malformed;

    // The directory, stream count first, no larger than the file that holds it, and its list
    // of blocks within the one block at BlockMapAddr.
    if (directoryBytes < 4 || directoryBytes > file->size())
        return PdbError::Malformed;
    const std::uint64_t directoryBlocks = blocksFor(directoryBytes, blockSize);
    if (directoryBlocks > blockSize / 4 || blockMapAddr >= numBlocks)
        return PdbError::Malformed;
    const auto blockMap = file->view(std::uint64_t{blockMapAddr} * blockSize, directoryBlocks * 4);
    if (blockMap.size() < directoryBlocks * 4)
        return PdbError::Malformed;
    std::vector<std::uint8_t> directory(directoryBytes);
    for (std::uint64_t k = 0; k < directoryBlocks; ++k) {
        const std::uint32_t block = le32(blockMap.data() + 4 * k);
        const std::uint64_t done = k * blockSize;
        const std::uint64_t part = std::min<std::uint64_t>(blockSize, directoryBytes - done);
        const auto bytes = block < numBlocks ? file->view(std::uint64_t{block} * blockSize, part)
                                             : std::span<const std::uint8_t>{};
        if (bytes.size() < part)
            return PdbError::Malformed;
        std::memcpy(directory.data() + done, bytes.data(), bytes.size());
    }

    const std::uint8_t* d = directory.data();
    const std::uint32_t numStreams = le32(d);
    const std::uint64_t listRoom = (directoryBytes - 4) / 4;
    if (numStreams > kMaxPdbStreams || numStreams > listRoom)
        return PdbError::Malformed;
    // Each stream's size decides where the next one's block numbers start, so a size whose
    // block list does not fit leaves the whole directory unreadable.
    PdbFile pdb;
    pdb.streams_.resize(numStreams);
    const std::uint64_t blockRoom = listRoom - numStreams;
    std::uint64_t totalBlocks = 0;
    for (std::uint32_t i = 0; i < numStreams; ++i) {
        std::uint32_t size = le32(d + 4 + 4 * std::size_t{i});
        if (size == kNilStreamSize)
            size = 0;
        pdb.streams_[i] = {size, static_cast<std::uint32_t>(totalBlocks)};
        totalBlocks += blocksFor(size, blockSize);
        if (totalBlocks > blockRoom)
            return PdbError::Malformed;
    }
    const std::uint8_t* list = d + 4 + 4 * std::size_t{numStreams};
    pdb.blocks_.resize(static_cast<std::size_t>(totalBlocks));
    for (std::size_t k = 0; k < pdb.blocks_.size(); ++k)
        pdb.blocks_[k] = le32(list + 4 * k);

    pdb.file_ = std::move(file);
    pdb.blockSize_ = blockSize;
    pdb.numBlocks_ = numBlocks;

    std::vector<std::uint8_t> info;
    if (!pdb.readStream(kInfoStream, kInfoSize, info) || info.size() < kInfoSize)
        return PdbError::Malformed;
    std::memcpy(pdb.identity_.guid.data(), info.data() + kInfoGuid, pdb.identity_.guid.size());
    pdb.identity_.age = le32(info.data() + kInfoAge);
    return pdb;
}

bool PdbFile::readStream(std::size_t index, std::uint64_t limit,
                         std::vector<std::uint8_t>& out) const
{
    out.clear();
    if (index >= streams_.size())
        return false;
    const Stream& s = streams_[index];
    const std::uint64_t want = std::min<std::uint64_t>(s.size, limit);
    // Blocks may be listed twice in a hostile directory; a stream larger than the file can
    // only be made of such repeats, so it is refused before anything is sized by it.
    if (want > file_->size())
        return false;
    out.resize(static_cast<std::size_t>(want));
    for (std::uint64_t done = 0, k = s.firstBlock; done < want; done += blockSize_, ++k) {
        const std::uint32_t block = blocks_[static_cast<std::size_t>(k)];
        const std::uint64_t part = std::min<std::uint64_t>(blockSize_, want - done);
        const auto bytes = block < numBlocks_ ? file_->view(std::uint64_t{block} * blockSize_, part)
                                              : std::span<const std::uint8_t>{};
        if (bytes.size() < part) {
            out.clear();
            return false;
        }
        std::memcpy(out.data() + done, bytes.data(), bytes.size());
    }
    return true;
}

bool PdbFile::readStreamAt(std::size_t index, std::uint64_t offset, std::size_t length,
                           std::uint8_t* out) const
{
    if (index >= streams_.size() || offset > streams_[index].size ||
        length > streams_[index].size - offset)
        return false;
    const Stream& s = streams_[index];
    for (std::size_t done = 0; done < length;) {
        const std::uint64_t at = offset + done;
        const std::uint32_t block =
            blocks_[static_cast<std::size_t>(s.firstBlock + at / blockSize_)];
        const std::uint64_t within = at % blockSize_;
        const std::size_t part =
            static_cast<std::size_t>(std::min<std::uint64_t>(blockSize_ - within, length - done));
        const auto bytes = block < numBlocks_
                               ? file_->view(std::uint64_t{block} * blockSize_ + within, part)
                               : std::span<const std::uint8_t>{};
        if (bytes.size() < part)
            return false;
        std::memcpy(out + done, bytes.data(), part);
        done += part;
    }
    return true;
}

bool PdbFile::mapsAddresses() const
{
    // The DBI header's substream sizes, then the optional debug header: stream numbers of which
    // the fourth and fifth are OMAP to and from the original layout.
    constexpr std::size_t kSubstreamSizes =
        24; // ModInfo, SectionContribution, SectionMap, SourceInfo, TypeServerMap
    constexpr std::size_t kOptionalDbgHeaderSize = 48, kEcSubstreamSize = 52;
    constexpr std::size_t kOmapToSource = 3, kOmapFromSource = 4;
    std::uint8_t header[kDbiHeaderSize];
    if (!readStreamAt(kDbiStream, 0, sizeof header, header))
        return false;
    std::uint64_t at = kDbiHeaderSize;
    for (std::size_t field : {kSubstreamSizes, kSubstreamSizes + 4, kSubstreamSizes + 8,
                              kSubstreamSizes + 12, kSubstreamSizes + 16, kEcSubstreamSize}) {
        const auto size = static_cast<std::int32_t>(le32(header + field));
        if (size < 0)
            return false;
        at += static_cast<std::uint32_t>(size);
    }
    const auto optional = static_cast<std::int32_t>(le32(header + kOptionalDbgHeaderSize));
    if (optional < static_cast<std::int32_t>(2 * (kOmapFromSource + 1)))
        return false;
    std::uint8_t streams[2 * (kOmapFromSource + 1)];
    if (!readStreamAt(kDbiStream, at, sizeof streams, streams))
        return false;
    for (std::size_t k : {kOmapToSource, kOmapFromSource}) {
        const std::uint16_t index = le16(streams + 2 * k);
        if (index != 0xFFFF && streamSize(index) != 0)
            return true;
    }
    return false;
}

std::vector<PdbSymbol> PdbFile::symbols(bool* truncated) const
{
    std::vector<PdbSymbol> out;
    Collector collect(out);
    // A sound database's streams lie in distinct blocks, so everything read here together is
    // no larger than the file; a directory that repeats blocks cannot make it read more.
    std::uint64_t budget = file_->size();
    std::vector<std::uint8_t> buffer;
    const auto read = [&](std::size_t index, std::uint64_t limit) {
        const std::uint64_t want = std::min<std::uint64_t>(streamSize(index), limit);
        if (want > budget || !readStream(index, limit, buffer)) {
            collect.leftOut();
            return false;
        }
        budget -= want;
        return true;
    };
    const auto finish = [&] {
        if (truncated != nullptr)
            *truncated = collect.truncated();
        return std::move(out);
    };

    // No DBI stream (a compiler's type database has none): no symbols, and nothing damaged.
    if (streamSize(kDbiStream) == 0)
        return finish();
    if (!read(kDbiStream, kDbiHeaderSize) || buffer.size() < kDbiHeaderSize ||
        static_cast<std::int32_t>(le32(&buffer[kDbiVersionSignature])) != -1) {
        collect.leftOut();
        return finish();
    }
    const std::uint16_t symRecordStream = le16(&buffer[kDbiSymRecordStream]);
    const auto declaredModInfo = static_cast<std::int32_t>(le32(&buffer[kDbiModInfoSize]));
    // Where ModInfoSize overstates the stream, the modules that the stream does hold are read.
    if (declaredModInfo < 0 ||
        std::uint64_t(declaredModInfo) + kDbiHeaderSize > streamSize(kDbiStream))
        collect.leftOut();
    const std::uint64_t modInfoSize = declaredModInfo > 0 ? std::uint64_t(declaredModInfo) : 0;

    std::vector<ModuleStream> modules;
    if (modInfoSize > 0) {
        budget += kDbiHeaderSize; // the header is read again, in front of the modules
        if (read(kDbiStream, kDbiHeaderSize + modInfoSize)) {
            const std::span<const std::uint8_t> info =
                std::span<const std::uint8_t>(buffer).subspan(kDbiHeaderSize);
            modules.reserve(std::min<std::size_t>(info.size() / kModInfoFixed, kMaxPdbModules));
            std::size_t pos = 0;
            while (pos < info.size()) {
                if (info.size() - pos < kModInfoFixed || modules.size() == kMaxPdbModules) {
                    collect.leftOut();
                    break;
                }
                // The module's name and its object file's, each ended by a NUL inside the
                // substream; then the entry is padded to four bytes.
                const std::uint8_t* names = info.data() + pos + kModInfoFixed;
                const std::size_t room = info.size() - pos - kModInfoFixed;
                const auto* first = static_cast<const std::uint8_t*>(std::memchr(names, 0, room));
                const auto* second =
                    first == nullptr ? nullptr
                                     : static_cast<const std::uint8_t*>(std::memchr(
                                           first + 1, 0, room - std::size_t(first + 1 - names)));
                if (second == nullptr) {
                    collect.leftOut();
                    break;
                }
                modules.push_back({le16(info.data() + pos + kModSymStream),
                                   le32(info.data() + pos + kModSymByteSize)});
                pos = (std::size_t(second + 1 - info.data()) + 3) & ~std::size_t{3};
            }
        }
    }

    // Room up front for roughly what the streams can hold: a public symbol takes some 32
    // bytes of its stream, while a procedure shares its module's stream with its locals,
    // scopes and line records.
    std::uint64_t moduleBytes = 0;
    for (const ModuleStream& m : modules)
        moduleBytes += std::min(m.symBytes, streamSize(m.stream));
    const std::uint64_t publicBytes =
        symRecordStream != kNoStream ? streamSize(symRecordStream) : 0;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
        {kMaxPdbSymbols, publicBytes / 32 + moduleBytes / 128, budget / 16})));

    std::vector<bool> walked(streams_.size());
    for (const ModuleStream& m : modules) {
        if (collect.full())
            break;
        if (m.stream == kNoStream || m.symBytes == 0)
            continue;
        if (m.stream >= streams_.size() || m.symBytes < 4) {
            collect.leftOut();
            continue;
        }
        // Two modules never share a stream; reading one twice would only repeat its symbols.
        if (walked[m.stream])
            continue;
        walked[m.stream] = true;
        if (m.symBytes > streamSize(m.stream))
            collect.leftOut(); // what the stream does hold is still read
        if (!read(m.stream, m.symBytes))
            continue;
        if (buffer.size() < 4 || le32(buffer.data()) != kCvSignatureC13) {
            collect.leftOut();
            continue;
        }
        collect.walk(std::span<const std::uint8_t>(buffer).subspan(4));
    }

    if (symRecordStream != kNoStream && !collect.full() && read(symRecordStream, UINT64_MAX))
        collect.walk(buffer);

    if (!collect.typedData().empty()) {
        // Data sizes come from the type stream, often the largest of a database, so it is read
        // only when some data symbol wants a size, and within the same budget. One that cannot
        // be read leaves the sizes of its records unknown (simple types need none) but no
        // symbol out, so it does not count as truncation.
        std::span<const std::uint8_t> records;
        std::uint32_t indexBegin = 0, indexEnd = 0;
        if (streamSize(kTypeStream) >= kTpiHeaderSize &&
            readStream(kTypeStream, kTpiHeaderSize, buffer)) {
            const std::uint32_t headerSize = le32(&buffer[kTpiHeaderSizeField]);
            indexBegin = le32(&buffer[kTpiIndexBegin]);
            indexEnd = le32(&buffer[kTpiIndexEnd]);
            const std::uint64_t recordsEnd =
                std::uint64_t{headerSize} + le32(&buffer[kTpiRecordBytes]);
            const std::uint64_t want = std::min<std::uint64_t>(streamSize(kTypeStream), recordsEnd);
            if (headerSize >= kTpiHeaderSize && headerSize <= want && want <= budget &&
                readStream(kTypeStream, recordsEnd, buffer))
                records = std::span<const std::uint8_t>(buffer).subspan(headerSize);
        }
        TypeSizes(records, indexBegin, indexEnd).fill(out, collect.typedData());
    }
    return finish();
}

} // namespace twinscope::pe
