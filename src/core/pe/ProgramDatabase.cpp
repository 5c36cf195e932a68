#include "core/pe/ProgramDatabase.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "core/pe/SystemFiles.h"
#include <system_error>
#include <vector>

#include "core/pe/CoffSymbols.h"
#include "core/pe/NoiseRanges.h"
#include "core/pe/PeImage.h"

namespace twinscope::pe {

namespace {

constexpr std::uint32_t kDebugTypeCodeView = 2;
constexpr std::uint32_t kRsds = 0x53445352;

std::string baseName(const std::string& path)
{
    const auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// "app.pdb", "APP.PDB": a name that may be opened because an image names it.
bool namedLikeADatabase(const std::string& name)
{
    if (name.size() < 5 || name.size() > 255)
        return false;
    std::string ending = name.substr(name.size() - 4);
    for (char& c : ending)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ending == ".pdb";
}

// Where a path may be written as it is, for a file here.
bool absoluteHere(const std::string& path)
{
#ifdef _WIN32
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        (path[2] == '\\' || path[2] == '/'))
        return true;
#endif
    return path.front() == '/';
}

// The file `name` in the folder of `path`, written with the separator `path` uses.
std::string besideOf(const std::string& path, const std::string& name)
{
#ifdef _WIN32
    const auto cut = path.find_last_of("/\\");
#else
    const auto cut = path.find_last_of('/');
#endif
    if (cut == std::string::npos)
        return "./" + name;
    return path.substr(0, cut == 0 ? 1 : cut) + path[cut] + name;
}

std::string mismatchText(const CodeViewRecord& record, const PdbIdentity& database)
{
    return "the image names " + identityText(record.identity) + ", the database is " +
           identityText(database);
}

// A database opened for an image, or why not: `problem` goes between the database's path and,
// where it names it, the image's.
struct Opened {
    std::shared_ptr<const PdbFile> pdb;
    std::shared_ptr<const PdbFile> mismatched; // read, but not this image's
    std::string problem;
    bool namesImage = false; // the problem is with this image: "does not match IMAGE: ..."
    bool missing = false;
};

Opened openDatabase(const std::string& path, const std::optional<CodeViewRecord>& record)
{
    Opened out;
    auto bytes = readFileBytes(path);
    if (std::holds_alternative<ReadError>(bytes)) {
        out.missing = std::get<ReadError>(bytes) == ReadError::CannotOpen && !identityOf(path);
        out.problem = describeReadFailure(path);
        return out;
    }
    auto opened = PdbFile::open(std::get<std::shared_ptr<const FileBytes>>(std::move(bytes)));
    if (auto* error = std::get_if<PdbError>(&opened)) {
        out.problem = pdbErrorText(*error);
        return out;
    }
    auto pdb = std::make_shared<const PdbFile>(std::get<PdbFile>(std::move(opened)));
    out.namesImage = true;
    if (!record || !(pdb->identity() == record->identity)) {
        out.problem = record ? "does not match" : "cannot be matched to";
        out.mismatched = std::move(pdb);
        return out;
    }
    if (pdb->mapsAddresses()) {
        out.problem = "maps its addresses through OMAP (the image was rearranged after it was linked), which "
                      "is not read";
        out.namesImage = false;
        return out;
    }
    out.pdb = std::move(pdb);
    out.namesImage = false;
    return out;
}

// The reason in full: "does not match first.exe: the image names {...} age 1, the database
// is {...} age 2".
std::string reason(const Opened& opened, const std::string& imagePath,
                   const std::optional<CodeViewRecord>& record, const PdbFile* pdb)
{
    if (!opened.namesImage)
        return opened.problem;
    if (!record || !pdb)
        return opened.problem + " " + imagePath + ": the image has no CodeView record";
    return opened.problem + " " + imagePath + ": " + mismatchText(*record, pdb->identity());
}

void give(PeImage& image, std::shared_ptr<const PdbFile> pdb, std::optional<SymbolSource> pdbSource)
{
    std::vector<SymbolSource> sources;
    if (hasCoffSymbols(image))
        sources.push_back(coffSource(image));
    if (pdbSource)
        sources.push_back(std::move(*pdbSource));
    image.symbols = std::make_shared<const Symbols>(std::move(sources), std::move(pdb));
}

} // namespace

std::optional<CodeViewRecord> codeViewRecord(const PeImage& image)
{
    const ByteReader in = image.reader();
    for (const std::uint64_t entry : debugEntryOffsets(image)) {
        if (in.u32(entry + 12).value_or(0) != kDebugTypeCodeView)
            continue;
        const std::uint64_t size = in.u32(entry + 16).value_or(0);
        const std::uint64_t at = in.u32(entry + 24).value_or(0); // a file offset
        if (size < 24 || !in.contains(at, size) || in.u32(at) != kRsds)
            continue;
        CodeViewRecord record;
        const auto bytes =
            image.file->view(at, std::min<std::uint64_t>(size, 24 + kMaxPdbPathLength));
        std::copy_n(bytes.begin() + 4, 16, record.identity.guid.begin());
        record.identity.age = le32(bytes.data() + 20);
        const auto* name = bytes.data() + 24;
        const auto* end = std::find(name, bytes.data() + bytes.size(), std::uint8_t{0});
        record.path.assign(reinterpret_cast<const char*>(name),
                           static_cast<std::size_t>(end - name));
        return record;
    }
    return std::nullopt;
}

void attachSymbols(PeImage& image)
{
    const auto record = codeViewRecord(image);
    if (!record || record->path.empty() || image.path.empty()) {
        give(image, nullptr, std::nullopt);
        return;
    }
    // The path as written where it can be a path here, then the same name beside the image.
    // The file names them, so only a regular file named like a program database is opened:
    // opening a device may do something (a watchdog, a tape) before it could be refused.
    std::vector<std::string> candidates;
    const std::string name = baseName(record->path);
    if (!namedLikeADatabase(name)) {
        give(image, nullptr, std::nullopt);
        return;
    }
    if (absoluteHere(record->path))
        candidates.push_back(record->path);
    candidates.push_back(besideOf(image.path, name));

    SymbolSource source;
    source.kind = SymbolSource::Kind::Pdb;
    source.used = false;
    source.path = record->path;
    source.note = "not found";
    // The first that matches is taken: two builds from one folder name the same path, which
    // holds the later build's database, while the earlier one's lies beside its copy. Where
    // none matches, the first one there says why.
    bool refused = false;
    for (const std::string& path : candidates) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(sys::pathOf(path), error))
            continue;
        Opened opened = openDatabase(path, record);
        if (opened.missing)
            continue;
        if (opened.pdb) {
            source.path = path;
            source.used = true;
            source.note.clear();
            give(image, std::move(opened.pdb), std::move(source));
            return;
        }
        if (!refused) {
            source.path = path;
            source.note = reason(opened, image.path, record, opened.mismatched.get());
            refused = true;
        }
    }
    give(image, nullptr, std::move(source));
}

std::optional<std::string> useProgramDatabase(PeImage& image, const std::string& path)
{
    const auto record = codeViewRecord(image);
    Opened opened = openDatabase(path, record);
    if (!opened.pdb)
        return path + " " + reason(opened, image.path, record, opened.mismatched.get());
    SymbolSource source;
    source.kind = SymbolSource::Kind::Pdb;
    source.path = path;
    give(image, std::move(opened.pdb), std::move(source));
    return std::nullopt;
}

} // namespace twinscope::pe
