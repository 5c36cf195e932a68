#include "core/pe/PdbFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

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

std::uint64_t blocksFor(std::uint64_t bytes, std::uint32_t blockSize)
{
    return (bytes + blockSize - 1) / blockSize;
}

// Collects symbols from CodeView record runs, under the cap, noting what it had to leave out.
class Collector {
  public:
    explicit Collector(std::vector<PdbSymbol>& out) : out_(out) {}

    bool full() const { return full_; }
    bool truncated() const { return truncated_; }
    void leftOut() { truncated_ = true; }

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
            add(data, kDataName,
                {.segment = le16(&data[kDataSegment]),
                 .offset = le32(&data[kDataOffset]),
                 .name = {}});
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

    // `symbol` has all but its name, which starts at `nameAt` in the record's data.
    void add(std::span<const std::uint8_t> data, std::size_t nameAt, PdbSymbol symbol)
    {
        if (symbol.segment == 0)
            return; // absolute and unplaced symbols name nothing in the image
        const auto* name = reinterpret_cast<const char*>(data.data() + nameAt);
        const std::size_t room = data.size() - nameAt;
        const void* nul = std::memchr(name, 0, room);
        const std::size_t nameLength =
            nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - name) : room;
        if (nameLength == 0)
            return;
        if (out_.size() >= kMaxPdbSymbols) {
            full_ = truncated_ = true;
            return;
        }
        symbol.name.assign(name, nameLength);
        out_.push_back(std::move(symbol));
    }

    std::vector<PdbSymbol>& out_;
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
    return finish();
}

} // namespace twinscope::pe
