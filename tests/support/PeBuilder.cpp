#include "support/PeBuilder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace twinscope::fixtures {

namespace {

constexpr std::uint32_t kSectionAlignment = 0x1000;
constexpr std::uint32_t kFileAlignment = 0x200;

// Rounds up to a multiple of a: 0x201 with 0x200 gives 0x400, and 0 stays 0. The sum is made in 64
// bits, so it does not wrap before the division; the result is cut to 32 bits.
std::uint32_t alignUp(std::uint64_t v, std::uint32_t a)
{
    return static_cast<std::uint32_t>((v + a - 1) / a * a);
}

// Only grows the buffer, never shrinks it, and fills with zeros. Gaps left by the put functions
// are therefore zero.
void ensure(Bytes& b, std::size_t size)
{
    if (b.size() < size)
        b.resize(size, 0);
}

void putBytes(Bytes& b, std::size_t at, std::span<const std::uint8_t> src)
{
    ensure(b, at + src.size());
    std::copy(src.begin(), src.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

void putString(Bytes& b, std::size_t at, const std::string& s)
{
    putBytes(b, at, std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    // The terminator comes from growing the buffer, not from a write. A string must go at the end
    // of the data or before a byte that is already zero.
    ensure(b, at + s.size() + 1); // terminating zero
}

// A section with its final header values. rawSize and vsize are what the header declares and may
// differ from the size of def.data.
struct Placed {
    SectionSpec def;
    std::uint32_t va = 0, vsize = 0, ptr = 0, rawSize = 0;
};

} // namespace

void put16(Bytes& b, std::size_t at, std::uint16_t v)
{
    ensure(b, at + 2);
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint32_t get32(const Bytes& b, std::size_t at)
{
    return std::uint32_t(b.at(at)) | std::uint32_t(b.at(at + 1)) << 8 | std::uint32_t(b.at(at + 2)) << 16 |
           std::uint32_t(b.at(at + 3)) << 24;
}

// Little-endian, low half first: 0x00004550 is stored as 50 45 00 00, the "PE" signature.
void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    put16(b, at, static_cast<std::uint16_t>(v));
    put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

void put64(Bytes& b, std::size_t at, std::uint64_t v)
{
    put32(b, at, static_cast<std::uint32_t>(v));
    put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

ImportSection importSection(const std::vector<ImportDll>& dlls, bool pe64, std::uint32_t va, bool unterminated)
{
    const std::uint32_t entry = pe64 ? 8 : 4;
    Bytes d;
    std::uint32_t at = 20 * static_cast<std::uint32_t>(dlls.size() + 1);
    ensure(d, at);
    // Names first, then the original thunk arrays, then the thunk arrays the loader
    // fills: the last DLL's array ends the section.
    std::vector<std::vector<std::uint64_t>> values(dlls.size());
    std::vector<std::uint32_t> dllNames(dlls.size());
    for (std::size_t i = 0; i < dlls.size(); ++i) {
        dllNames[i] = va + at;
        putString(d, at, dlls[i].name);
        at = alignUp(at + dlls[i].name.size() + 1, 2);
        for (const auto& f : dlls[i].functions) {
            if (f.ordinal) {
                values[i].push_back(pe64 ? (std::uint64_t{1} << 63) | *f.ordinal
                                          : 0x80000000u | *f.ordinal);
            } else {
                values[i].push_back(va + at);
                put16(d, at, f.hint);
                putString(d, at + 2, f.name);
                at = alignUp(at + 2 + f.name.size() + 1, 2);
            }
        }
    }
    at = alignUp(at, 8);
    std::vector<std::uint32_t> originals(dlls.size()), firsts(dlls.size());
    for (std::size_t i = 0; i < dlls.size(); ++i) {
        originals[i] = va + at;
        for (auto v : values[i]) {
            pe64 ? put64(d, at, v) : put32(d, at, static_cast<std::uint32_t>(v));
            at += entry;
        }
        ensure(d, at + entry);
        at += entry;
    }
    for (std::size_t i = 0; i < dlls.size(); ++i) {
        firsts[i] = va + at;
        std::uint32_t n = 0;
        for (auto v : values[i]) {
            // A bound import's FirstThunk holds addresses, not name RVAs.
            const std::uint64_t w = dlls[i].bound ? 0x7C800000u + 0x10u * n++ : v;
            pe64 ? put64(d, at, w) : put32(d, at, static_cast<std::uint32_t>(w));
            at += entry;
        }
        const bool last = i + 1 == dlls.size();
        if (!(last && unterminated)) {
            ensure(d, at + entry);
            at += entry;
        }
    }
    d.resize(at);
    for (std::size_t i = 0; i < dlls.size(); ++i) {
        const std::uint32_t desc = 20 * static_cast<std::uint32_t>(i);
        put32(d, desc, originals[i]);
        put32(d, desc + 4, dlls[i].bound ? 0xFFFFFFFFu : 0u);
        put32(d, desc + 12, dllNames[i]);
        put32(d, desc + 16, firsts[i]);
    }
    return {std::move(d), 20 * static_cast<std::uint32_t>(dlls.size() + 1), std::move(firsts)};
}

PeBuilder::PeBuilder(bool pe64)
    : pe64_(pe64), imageBase_(pe64 ? 0x140000000ull : 0x400000ull)
{
}

Bytes PeBuilder::build()
{
    layout_ = Layout{};
    const std::uint32_t stdOptional = pe64_ ? 240 : 224;
    const std::uint32_t lfanew = alignUp(64 + stub_.size(), 8);
    const std::uint32_t soh = sizeOfOptionalHeader_.value_or(static_cast<std::uint16_t>(stdOptional));
    const std::size_t sectionCount =
        sections_.size() + (exports_ ? 1 : 0) + (imports_.empty() ? 0 : 1);
    const std::uint32_t table = lfanew + 24 + soh;
    const std::uint32_t headersEnd = std::max<std::uint32_t>(
        table + 40 * static_cast<std::uint32_t>(sectionCount), lfanew + 24 + stdOptional);
    const std::uint32_t sizeOfHeaders = sizeOfHeaders_.value_or(alignUp(headersEnd, kFileAlignment));

    layout_.ntHeaders = lfanew;
    layout_.optionalHeader = lfanew + 24;
    layout_.sectionTable = table;
    layout_.sizeOfHeaders = sizeOfHeaders;

    std::vector<Placed> placed;
    std::uint32_t nextVa = alignUp(std::max(sizeOfHeaders, kSectionAlignment), kSectionAlignment);
    std::uint32_t nextFile = alignUp(std::max(sizeOfHeaders, headersEnd), kFileAlignment);
    auto place = [&](SectionSpec def, bool exactRawSize) {
        Placed p;
        p.va = def.virtualAddress.value_or(nextVa);
        p.ptr = def.pointerToRawData.value_or(nextFile);
        p.rawSize = def.sizeOfRawData.value_or(
            exactRawSize ? static_cast<std::uint32_t>(def.data.size())
                         : alignUp(def.data.size(), kFileAlignment));
        p.vsize = def.virtualSize.value_or(static_cast<std::uint32_t>(def.data.size()));
        nextVa = std::max(nextVa, alignUp(std::uint64_t{p.va} + std::max({p.vsize, p.rawSize, 1u}),
                                          kSectionAlignment));
        if (!def.pointerToRawData)
            nextFile = alignUp(std::uint64_t{p.ptr} + p.rawSize, kFileAlignment);
        p.def = std::move(def);
        placed.push_back(std::move(p));
        return placed.size() - 1;
    };

    for (auto& s : sections_)
        place(s, false);

    std::uint32_t exportDir[2] = {0, 0};
    std::uint32_t importDir[2] = {0, 0};

    if (exports_) {
        const ExportSpec& ex = *exports_;
        const std::uint32_t va = nextVa;
        Bytes d(40, 0);
        std::uint32_t functionCount = 0;
        for (std::size_t i = 0; i < ex.functions.size(); ++i)
            functionCount = std::max<std::uint32_t>(
                functionCount, ex.functions[i].ordinalIndex.value_or(static_cast<std::uint16_t>(i)) + 1u);
        const std::uint32_t eat = 40;
        const std::uint32_t names = eat + 4 * functionCount;
        const std::uint32_t ordinals = names + 4 * static_cast<std::uint32_t>(ex.functions.size());
        std::uint32_t strings = ordinals + 2 * static_cast<std::uint32_t>(ex.functions.size());
        put32(d, 12, va + strings); // Name
        putString(d, strings, ex.dllName);
        strings += static_cast<std::uint32_t>(ex.dllName.size()) + 1;
        put32(d, 16, ex.base);
        put32(d, 20, functionCount);
        put32(d, 24, static_cast<std::uint32_t>(ex.functions.size()));
        put32(d, 28, va + eat);
        put32(d, 32, va + names);
        put32(d, 36, va + ordinals);
        for (std::size_t i = 0; i < ex.functions.size(); ++i) {
            const auto& f = ex.functions[i];
            const std::uint16_t k = f.ordinalIndex.value_or(static_cast<std::uint16_t>(i));
            put32(d, eat + 4 * k, f.rva);
            put32(d, names + 4 * i, va + strings);
            put16(d, ordinals + 2 * i, k);
            putString(d, strings, f.name);
            strings += static_cast<std::uint32_t>(f.name.size()) + 1;
        }
        ensure(d, strings);
        exportDir[0] = va;
        exportDir[1] = static_cast<std::uint32_t>(d.size());
        SectionSpec s;
        s.name = ".edata";
        s.characteristics = 0x40000040;
        s.virtualAddress = va;
        s.data = std::move(d);
        const auto i = place(std::move(s), false);
        layout_.exportSectionRva = va;
        layout_.exportSectionOffset = placed[i].ptr;
    }

    if (!imports_.empty()) {
        const std::uint32_t va = nextVa;
        ImportSection built = importSection(imports_, pe64_, va, unterminated_);
        importDir[0] = va;
        importDir[1] = built.directorySize;
        SectionSpec s;
        s.name = ".idata";
        s.characteristics = 0xC0000040;
        s.virtualAddress = va;
        s.data = std::move(built.data);
        const auto i = place(std::move(s), unterminated_);
        layout_.importSectionRva = va;
        layout_.importSectionOffset = placed[i].ptr;
    }

    // Summary fields.
    std::uint32_t codeSize = 0, initSize = 0;
    std::optional<std::uint32_t> firstCode, firstData;
    for (const auto& p : placed) {
        if (p.def.characteristics & 0x20) {
            codeSize += p.rawSize;
            if (!firstCode)
                firstCode = p.va;
        } else {
            initSize += p.rawSize;
            if (!firstData)
                firstData = p.va;
        }
    }
    const std::uint32_t sizeOfImage = sizeOfImage_.value_or(nextVa);

    std::uint64_t fileEnd = std::max(sizeOfHeaders, headersEnd);
    for (const auto& p : placed) {
        const bool exact = unterminated_ && &p == &placed.back() && !imports_.empty();
        fileEnd = std::max<std::uint64_t>(
            fileEnd, std::uint64_t{p.ptr} + (exact ? p.def.data.size() : alignUp(p.def.data.size(), kFileAlignment)));
    }

    Bytes out(static_cast<std::size_t>(fileEnd), 0);
    out[0] = 'M';
    out[1] = 'Z';
    put32(out, 60, lfanew);
    putBytes(out, 64, stub_);

    put32(out, lfanew, 0x00004550);
    const std::size_t fh = lfanew + 4;
    put16(out, fh + 0, pe64_ ? 0x8664 : 0x014C);
    put16(out, fh + 2, static_cast<std::uint16_t>(sectionCount));
    put32(out, fh + 4, 0x5F000000);
    put16(out, fh + 16, static_cast<std::uint16_t>(soh));
    put16(out, fh + 18, pe64_ ? 0x0022 : 0x0102);

    const std::size_t oh = lfanew + 24;
    put16(out, oh + 0, pe64_ ? 0x20B : 0x10B);
    out[oh + 2] = 14;
    put32(out, oh + 4, sizeOfCode_.value_or(codeSize));
    put32(out, oh + 8, initSize);
    put32(out, oh + 16, entryPoint_.value_or(firstCode.value_or(0)));
    put32(out, oh + 20, baseOfCode_.value_or(firstCode.value_or(0)));
    if (pe64_) {
        put64(out, oh + 24, imageBase_);
    } else {
        put32(out, oh + 24, baseOfData_.value_or(firstData.value_or(0)));
        put32(out, oh + 28, static_cast<std::uint32_t>(imageBase_));
    }
    put32(out, oh + 32, kSectionAlignment);
    put32(out, oh + 36, kFileAlignment);
    put16(out, oh + 40, 6);
    put16(out, oh + 48, 6);
    put32(out, oh + 56, sizeOfImage);
    put32(out, oh + 60, sizeOfHeaders);
    put16(out, oh + 68, 3);
    put16(out, oh + 70, 0x8140);
    std::size_t dirs = 0;
    if (pe64_) {
        put64(out, oh + 72, 0x100000);
        put64(out, oh + 80, 0x1000);
        put64(out, oh + 88, 0x100000);
        put64(out, oh + 96, 0x1000);
        put32(out, oh + 108, 16);
        dirs = oh + 112;
    } else {
        put32(out, oh + 72, 0x100000);
        put32(out, oh + 76, 0x1000);
        put32(out, oh + 80, 0x100000);
        put32(out, oh + 84, 0x1000);
        put32(out, oh + 92, 16);
        dirs = oh + 96;
    }
    layout_.dataDirectories = static_cast<std::uint32_t>(dirs);
    put32(out, dirs + 0, exportDir[0]);
    put32(out, dirs + 4, exportDir[1]);
    put32(out, dirs + 8, importDir[0]);
    put32(out, dirs + 12, importDir[1]);

    // The string table: long section names first, then long symbol names.
    Bytes strings(4, 0);
    const auto addString = [&strings](const std::string& s) {
        const auto at = static_cast<std::uint32_t>(strings.size());
        strings.insert(strings.end(), s.begin(), s.end());
        strings.push_back(0);
        return at;
    };
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const auto& p = placed[i];
        const std::size_t h = table + 40 * i;
        layout_.sectionHeaders.push_back(static_cast<std::uint32_t>(h));
        Bytes name(8, 0);
        const std::string stored = coff_ && p.def.name.size() > 8 ? "/" + std::to_string(addString(p.def.name))
                                                                   : p.def.name;
        std::copy_n(stored.begin(), std::min<std::size_t>(8, stored.size()), name.begin());
        putBytes(out, h, name);
        put32(out, h + 8, p.vsize);
        put32(out, h + 12, p.va);
        put32(out, h + 16, p.rawSize);
        put32(out, h + 20, p.ptr);
        put32(out, h + 36, p.def.characteristics);
        // Raw data goes where the header says, as far as the file reaches.
        if (p.ptr < out.size()) {
            const std::size_t n = std::min<std::size_t>(
                {p.def.data.size(), p.rawSize, out.size() - p.ptr});
            if (n > 0)
                std::memcpy(out.data() + p.ptr, p.def.data.data(), n);
        }
    }
    layout_.exportDirectoryOffset = layout_.exportSectionOffset;
    if (coff_) {
        // Symbols of 18 bytes each, then the string table, from the end of the file.
        const auto symbols = static_cast<std::uint32_t>(out.size());
        for (const CoffSymbol& s : coff_->symbols) {
            Bytes record(18, 0);
            if (s.name.size() <= 8)
                std::copy(s.name.begin(), s.name.end(), record.begin());
            else
                put32(record, 4, addString(s.name));
            put32(record, 8, s.value);
            put16(record, 12, static_cast<std::uint16_t>(s.section));
            put16(record, 14, s.type);
            record[16] = s.storageClass;
            out.insert(out.end(), record.begin(), record.end());
        }
        put32(strings, 0, coff_->declaredStringTableSize.value_or(static_cast<std::uint32_t>(strings.size())));
        layout_.symbolTable = symbols;
        layout_.stringTable = static_cast<std::uint32_t>(out.size());
        out.insert(out.end(), strings.begin(), strings.end());
        put32(out, fh + 8, symbols);
        put32(out, fh + 12, coff_->declaredCount.value_or(static_cast<std::uint32_t>(coff_->symbols.size())));
    }
    return out;
}

TempDir::TempDir()
{
#ifdef _WIN32
    std::random_device random;
    for (int attempt = 0; attempt < 64 && path_.empty(); ++attempt) {
        const auto folder = std::filesystem::temp_directory_path() / ("twinscope-" + std::to_string(random()));
        std::error_code ec;
        if (std::filesystem::create_directory(folder, ec))
            path_ = folder.generic_string();
    }
    if (path_.empty())
        throw std::runtime_error("cannot create a temporary folder");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "twinscope-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
#endif
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code form reports failure without throwing, which a destructor must not do. A
    // folder that can't be removed is left behind.
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, std::span<const std::uint8_t> bytes) const
{
    const std::string file = path_ + "/" + name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Also catches a file that could not be opened, since the stream is then already in a failed
    // state.
    if (!out)
        throw std::runtime_error("cannot write " + file);
    return file;
}

} // namespace twinscope::fixtures
