// Two releases compared file by file: the verdicts on folders and on archives of every format
// and filter, and what hostile archives and folders cannot make us do: write outside the
// private folder, follow a link, open a device, or unpack without end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/packages/ReleaseCompare.h"
#include "core/packages/ReleaseEntries.h"
#include "support/ArchiveBuilder.h"
#include "support/PeBuilder.h"

using namespace twinscope;
using namespace twinscope::fixtures;
using packages::PrivateFolder;
using packages::Release;
using packages::ReleaseEntry;
using packages::Verdict;
namespace fs = std::filesystem;

namespace {

using Files = std::vector<std::pair<std::string, Bytes>>;

// Two releases with a pair of every verdict but "cannot be read" (which needs a link, made
// differently in folders and in archives), a folder renamed between them and nesting.
Files firstFiles()
{
    const ReleasePes& pe = releasePes();
    return {{"bin/same.dll", pe.program},
            {"bin/noise.dll", pe.noisy},
            {"bin/changed.dll", pe.program},
            {"bin/moved.dll", pe.program},
            {"docs/deep/er/readme.txt", bytesOf("one")},
            {"gone.txt", bytesOf("old")},
            {"win32-x64/a.dll", pe.noisy},
            {"lib/ggml.v0.7.0.dll", pe.program},
            {"lib/old.v1.txt", bytesOf("text")}};
}

Files secondFiles()
{
    const ReleasePes& pe = releasePes();
    return {{"bin/same.dll", pe.program},
            {"bin/noise.dll", pe.noisyRelinked},
            {"bin/changed.dll", pe.changed},
            {"bin/moved.dll", pe.rebased},
            {"docs/deep/er/readme.txt", bytesOf("two!")},
            {"new.txt", bytesOf("new")},
            {"win32_x64/a.dll", pe.noisy},
            {"lib/ggml.v0.9.0.dll", pe.program},
            {"lib/old.v2.txt", bytesOf("text")}};
}

// Each pair's verdict, keyed "first|second".
const std::map<std::string, Verdict> kVerdicts = {
    {"bin/changed.dll|bin/changed.dll", Verdict::Changed},
    {"bin/moved.dll|bin/moved.dll", Verdict::MovedOnly},
    {"docs/deep/er/readme.txt|docs/deep/er/readme.txt", Verdict::Differs},
    {"gone.txt|", Verdict::OnlyFirst},
    {"|new.txt", Verdict::OnlySecond},
    {"bin/link.dll|bin/link.dll", Verdict::Unreadable},
    {"bin/noise.dll|bin/noise.dll", Verdict::NoiseOnly},
    {"bin/same.dll|bin/same.dll", Verdict::Identical},
    {"win32-x64/a.dll|win32_x64/a.dll", Verdict::Identical},
    // A DLL whose name carries its version is the same DLL; other files are not paired so.
    {"lib/ggml.v0.7.0.dll|lib/ggml.v0.9.0.dll", Verdict::Identical},
    {"lib/old.v1.txt|", Verdict::OnlyFirst},
    {"|lib/old.v2.txt", Verdict::OnlySecond},
};

// Whether a folder's release holds the link: Windows makes symbolic links for administrators
// only, and the library's filesystem makes none there.
#ifdef _WIN32
constexpr bool kFolderLinks = false;
#else
constexpr bool kFolderLinks = true;
#endif

// A release as a folder under `root`, its link made on disk.
std::string asFolder(const std::string& root, const Files& files)
{
    writeTree(root, files);
    if (kFolderLinks)
        fs::create_symlink("same.dll", root + "/bin/link.dll");
    return root;
}

std::string asArchive(const std::string& path, const Files& files, ArchiveFormat format,
                      ArchiveFilter filter)
{
    ArchiveBuilder b(format, filter);
    b.folder("bin/");
    for (const auto& [name, bytes] : files)
        b.file(name, bytes);
    b.symlink("bin/link.dll", "same.dll");
    return b.writeTo(path);
}

void expectVerdicts(const Release& first, const Release& second, bool linked = true)
{
    EXPECT_EQ(first.problem, "");
    EXPECT_EQ(second.problem, "");
    const auto result = packages::compareReleases(first, second);
    std::map<std::string, Verdict> got;
    for (const auto& p : result.pairs) {
        got[p.first + "|" + p.second] = p.verdict;
        if (p.verdict == Verdict::Changed) {
            EXPECT_EQ(p.summary.functionsChanged, 1u);
            EXPECT_EQ(p.summary.instructionsChanged, 1u);
            EXPECT_EQ(p.summary.inserted + p.summary.deleted + p.summary.dataHunks, 0u);
        }
        if (p.verdict == Verdict::MovedOnly) {
            EXPECT_FALSE(p.summary.anyChange());
        }
        if (p.verdict == Verdict::Unreadable) {
            EXPECT_NE(p.problem.find("first: a"), std::string::npos) << p.problem; // "... link"
        }
        if (p.verdict == Verdict::Differs) {
            EXPECT_EQ(p.size1 + 1, p.size2);
        }
    }
    std::map<std::string, Verdict> expected = kVerdicts;
    if (!linked)
        expected.erase("bin/link.dll|bin/link.dll");
    EXPECT_EQ(got, expected);
    // Most important first.
    for (std::size_t i = 1; i < result.pairs.size(); ++i)
        EXPECT_LE(result.pairs[i - 1].verdict, result.pairs[i].verdict);
}

bool everySpooledFileIn(const Release& r, const PrivateFolder& spool)
{
    for (const ReleaseEntry& e : r.entries)
        if (!e.file.empty() && fs::path(e.file).parent_path() != fs::path(spool.path()))
            return false;
    return true;
}

} // namespace

TEST(Releases, EveryVerdictOnFolders)
{
    TempDir dir;
    PrivateFolder spool;
    const Release a = packages::openRelease(asFolder(dir.path() + "/one", firstFiles()), spool);
    const Release b = packages::openRelease(asFolder(dir.path() + "/two", secondFiles()), spool);
    EXPECT_FALSE(a.archive);
    expectVerdicts(a, b, kFolderLinks);
    // A folder's files are read where they are: nothing goes to the private folder.
    EXPECT_TRUE(fs::is_empty(spool.path()));
}

// Every format and filter opens, against a folder and against one another.
TEST(Releases, EveryVerdictOnArchivesOfEachFormatAndFilter)
{
    const struct {
        ArchiveFormat format;
        ArchiveFilter filter;
        const char* name;
    } kinds[] = {
        {ArchiveFormat::Zip, ArchiveFilter::None, "r.zip"},
        {ArchiveFormat::Ustar, ArchiveFilter::None, "r.tar"},
        {ArchiveFormat::Pax, ArchiveFilter::Gzip, "r.tar.gz"},
        {ArchiveFormat::Ustar, ArchiveFilter::Xz, "r.tar.xz"},
        {ArchiveFormat::Pax, ArchiveFilter::Bzip2, "r.tar.bz2"},
        {ArchiveFormat::Ustar, ArchiveFilter::Zstd, "r.tar.zst"},
    };
    TempDir dir;
    PrivateFolder spool;
    const Release folder =
        packages::openRelease(asFolder(dir.path() + "/folder", firstFiles()), spool);
    const Release zip = packages::openRelease(
        asArchive(dir.path() + "/first.zip", firstFiles(), ArchiveFormat::Zip, ArchiveFilter::None),
        spool);
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        if (!archiveFilterAvailable(k.filter)) {
            ADD_FAILURE() << "this libarchive writes no " << archiveFilterName(k.filter);
            continue;
        }
        const Release second = packages::openRelease(
            asArchive(dir.path() + "/" + k.name, secondFiles(), k.format, k.filter), spool);
        EXPECT_TRUE(second.archive);
        if (kFolderLinks) {
            SCOPED_TRACE("against a folder");
            expectVerdicts(folder, second);
        }
        {
            SCOPED_TRACE("against a zip");
            expectVerdicts(zip, second);
        }
        EXPECT_TRUE(everySpooledFileIn(second, spool));
    }
}

// What an archive holds is unpacked into the private folder (past what is held in memory) under
// names of our own, byte for byte, and the folder goes with everything in it.
TEST(Releases, LargeEntriesAreSpooledIntoThePrivateFolderAndGoWithIt)
{
    TempDir dir;
    Bytes large(packages::kHeldEntryBytes + 1);
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = std::uint8_t(i * 7 + (i >> 12));
    ArchiveBuilder b(ArchiveFormat::Zip);
    b.file("small.txt", bytesOf("small")).file("nested/large.bin", large);
    // Held entries that together outgrow what is held: the later ones go to files too.
    const std::size_t quarter = std::size_t(packages::kHeldEntryBytes);
    for (std::uint64_t i = 0; i * quarter <= packages::kHeldBytes; ++i)
        b.file("many/" + std::to_string(i), Bytes(quarter, std::uint8_t(i)));
    const std::string path = b.writeTo(dir.path() + "/r.zip");

    std::string folder;
    {
        PrivateFolder spool;
        ASSERT_TRUE(spool.ok());
        folder = spool.path();
#ifndef _WIN32
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif

        const Release r = packages::openRelease(path, spool);
        ASSERT_EQ(r.problem, "");
        std::uint64_t heldTotal = 0;
        std::size_t spooled = 0;
        for (const ReleaseEntry& e : r.entries) {
            SCOPED_TRACE(e.path);
            ASSERT_TRUE(e.readable()) << e.problem;
            if (e.file.empty()) {
                EXPECT_EQ(e.held.size(), e.size);
                heldTotal += e.held.size();
            } else {
                ++spooled;
                EXPECT_TRUE(e.held.empty());
                EXPECT_EQ(fs::path(e.file).parent_path(), fs::path(folder));
                EXPECT_EQ(fs::file_size(e.file), e.size);
            }
        }
        EXPECT_LE(heldTotal, packages::kHeldBytes);
        EXPECT_GE(spooled, 2u);
        const auto largeEntry =
            std::find_if(r.entries.begin(), r.entries.end(),
                         [](const ReleaseEntry& e) { return e.path == "nested/large.bin"; });
        ASSERT_NE(largeEntry, r.entries.end());
        EXPECT_FALSE(largeEntry->file.empty());
        const auto bytes = largeEntry->bytes();
        ASSERT_TRUE(bytes);
        ASSERT_EQ(bytes->size(), large.size());
        const auto view = bytes->bytes();
        EXPECT_TRUE(std::equal(view.begin(), view.end(), large.begin()));
    }
    EXPECT_FALSE(fs::exists(folder));
}

// Each hostile entry is listed with what is wrong with it, never unpacked, and never written
// anywhere: the only files made are the private folder's own, under its names.
TEST(Releases, HostileArchivesAreListedWithTheirProblems)
{
    const std::string leaves = "its path leaves the archive or is empty";
    const std::string escaped = "twinscope-escaped";
    const std::string longName(packages::kMaxEntryPathBytes + 100, 'n');
    const struct Case {
        const char* what;
        ArchiveFormat format;
        std::vector<ArchiveItem> items;
        std::string path;    // the hostile entry as listed
        std::string problem; // its problem (the start of it)
        std::string releaseProblem = {};
    } cases[] = {
        {"absolute",
         ArchiveFormat::Ustar,
         {{.path = "/tmp/" + escaped, .content = bytesOf("x")}},
         "/tmp/" + escaped,
         leaves},
        {"absolute in a zip",
         ArchiveFormat::Zip,
         {{.path = "/tmp/" + escaped, .content = bytesOf("x")}},
         "/tmp/" + escaped,
         leaves},
        {"climbing",
         ArchiveFormat::Ustar,
         {{.path = "../" + escaped, .content = bytesOf("x")}},
         "../" + escaped,
         leaves},
        {"climbing in a zip",
         ArchiveFormat::Zip,
         {{.path = "../" + escaped, .content = bytesOf("x")}},
         "../" + escaped,
         leaves},
        {"climbing from inside",
         ArchiveFormat::Pax,
         {{.path = "a/../../" + escaped, .content = bytesOf("x")}},
         "a/../../" + escaped,
         leaves},
        {"a drive",
         ArchiveFormat::Zip,
         {{.path = "C:\\" + escaped, .content = bytesOf("x")}},
         "C:/" + escaped,
         leaves},
#ifndef _WIN32 // libarchive writes a name's backslashes as slashes there
        {"a backslash root",
         ArchiveFormat::Ustar,
         {{.path = "\\" + escaped, .content = bytesOf("x")}},
         "\\" + escaped,
         leaves},
#endif
        {"climbing with backslashes",
         ArchiveFormat::Zip,
         {{.path = "a\\..\\..\\" + escaped, .content = bytesOf("x")}},
         "a/../../" + escaped,
         leaves},
        #ifndef _WIN32
        {"climbing with backslashes in a tar",
         ArchiveFormat::Ustar,
         {{.path = "a\\..\\..\\" + escaped, .content = bytesOf("x")}},
         "a\\..\\..\\" + escaped,
         leaves},
#endif
        {"an empty name",
         ArchiveFormat::Ustar,
         {{.path = "placeholder", .content = bytesOf("x"), .headerName = std::string()}},
         "(no name)",
         leaves},
        {"two empty names",
         ArchiveFormat::Ustar,
         {{.path = "placeholder", .content = bytesOf("x"), .headerName = std::string()},
          {.path = "placeholder2", .content = bytesOf("y"), .headerName = std::string()}},
         "(no name)",
         leaves},
        {"only dots",
         ArchiveFormat::Ustar,
         {{.path = "./.", .content = bytesOf("x")}},
         "./.",
         leaves},
        {"a name too long",
         ArchiveFormat::Pax,
         {{.path = longName, .content = bytesOf("x")}},
         longName.substr(0, packages::kMaxEntryPathBytes),
         leaves},
        {"a symbolic link out",
         ArchiveFormat::Pax,
         {{.kind = ArchiveItem::Symlink, .path = "lib/a.dll", .target = "../../../../etc/passwd"}},
         "lib/a.dll",
         "a link"},
        {"a symbolic link in a zip",
         ArchiveFormat::Zip,
         {{.kind = ArchiveItem::Symlink, .path = "lib/a.dll", .target = "/etc/passwd"}},
         "lib/a.dll",
         "a link"},
        {"a hard link",
         ArchiveFormat::Ustar,
         {{.path = "real.txt", .content = bytesOf("x")},
          {.kind = ArchiveItem::Hardlink, .path = "lib/b.dll", .target = "/etc/passwd"}},
         "lib/b.dll",
         "a link"},
        {"a character device",
         ArchiveFormat::Ustar,
         {{.kind = ArchiveItem::CharDevice, .path = "dev/null"}},
         "dev/null",
         "a device or special file"},
        {"a FIFO",
         ArchiveFormat::Pax,
         {{.kind = ArchiveItem::Fifo, .path = "pipe"}},
         "pipe",
         "a device or special file"},
        {"a second entry of one path",
         ArchiveFormat::Zip,
         {{.path = "dup.txt", .content = bytesOf("first")},
          {.path = "./dup.txt", .content = bytesOf("second")}},
         "dup.txt",
         "a second entry of this path"},
        // The size field is believed no further than the data that is there: nothing is
        // sized by it, and the entry ends where the archive does.
        {"a size claiming 1 TiB",
         ArchiveFormat::Ustar,
         {{.path = "huge.bin", .content = bytesOf("short"), .headerSize = std::uint64_t{1} << 40}},
         "huge.bin",
         "could not be unpacked",
         "is damaged"},
        {"a size claiming 8 GiB less one",
         ArchiveFormat::Ustar,
         {{.path = "huge.bin",
           .content = bytesOf("short"),
           .headerSize = (std::uint64_t{1} << 33) - 1}},
         "huge.bin",
         "could not be unpacked",
         "is damaged"},
    };

    TempDir dir;
    const fs::path cwd = fs::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveBuilder b(c.format);
        b.file("ok.txt", bytesOf("fine"));
        for (const ArchiveItem& item : c.items)
            b.add(item);
        const std::string path = b.writeTo(dir.path() + "/hostile");
        std::string folder;
        {
            PrivateFolder spool;
            folder = spool.path();
            const Release r = packages::openRelease(path, spool);
            EXPECT_EQ(r.problem.substr(0, c.releaseProblem.size()), c.releaseProblem) << r.problem;
            if (c.releaseProblem.empty()) {
                EXPECT_EQ(r.problem, "");
            }
            const ReleaseEntry* hostile = nullptr;
            for (const ReleaseEntry& e : r.entries) {
                if (e.path == "ok.txt") {
                    EXPECT_TRUE(e.readable()) << e.problem;
                    EXPECT_EQ(e.held, bytesOf("fine"));
                } else if (e.path == c.path && !e.readable()) {
                    hostile = &e;
                }
            }
            ASSERT_NE(hostile, nullptr);
            EXPECT_EQ(hostile->problem.substr(0, c.problem.size()), c.problem) << hostile->problem;
            EXPECT_TRUE(hostile->held.empty());
            EXPECT_TRUE(hostile->file.empty());
            EXPECT_EQ(hostile->bytes(), nullptr);
            // Nothing of it was left behind in the private folder either.
            EXPECT_TRUE(fs::is_empty(folder));
            // Against itself: the hostile entry cannot be read, the rest is identical.
            const auto compared = packages::compareReleases(r, r);
            ASSERT_FALSE(compared.pairs.empty());
            EXPECT_EQ(compared.pairs.front().verdict, Verdict::Unreadable);
            EXPECT_EQ(compared.pairs.front().problem, "first: " + hostile->problem);
            // Every entry is listed, of either release, repeats included.
            std::size_t firsts = 0, seconds = 0;
            for (const auto& p : compared.pairs) {
                firsts += !p.first.empty();
                seconds += !p.second.empty();
                EXPECT_TRUE(p.verdict == Verdict::Identical || p.verdict == Verdict::Unreadable)
                    << p.first;
            }
            EXPECT_EQ(firsts, r.entries.size());
            EXPECT_EQ(seconds, r.entries.size());
        }
        EXPECT_FALSE(fs::exists(folder));
        for (const fs::path& where : {fs::path(dir.path()), fs::path(dir.path()).parent_path(),
                                      fs::path("/tmp"), cwd, cwd.parent_path()})
            for (const auto& e : fs::directory_iterator(where))
                EXPECT_EQ(e.path().filename().string().find(escaped), std::string::npos)
                    << e.path();
    }
}

// Whole archives that cannot be read, and the few entries before the damage that can.
TEST(Releases, DamagedArchivesAndOtherFilesAreRefusedWhole)
{
    TempDir dir;
    Bytes good = ArchiveBuilder(ArchiveFormat::Pax, ArchiveFilter::Gzip)
                     .file("a.txt", bytesOf("first file"))
                     .file("b.bin", Bytes(200000, 0x5A))
                     .file("c.txt", bytesOf("last file"))
                     .build();
    const Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2));
    Bytes garbled = good;
    for (std::size_t i = garbled.size() / 3; i < garbled.size(); i += 7)
        garbled[i] ^= 0xFF;
    Bytes zipCut = ArchiveBuilder(ArchiveFormat::Zip)
                       .file("a.txt", Bytes(5000, 'a'))
                       .file("b.txt", bytesOf("b"))
                       .build();
    zipCut.resize(zipCut.size() - 30);

    const struct {
        const char* what;
        Bytes bytes;
        const char* problem;
    } cases[] = {
        {"a tar.gz cut short", cut, "is damaged after its first entries"},
        {"a tar.gz garbled", garbled, "is damaged after its first entries"},
        {"text", bytesOf("just some words, no archive\n"),
         "is neither a folder nor an archive this program reads"},
        {"a PE file", releasePes().program,
         "is neither a folder nor an archive this program reads"},
        {"an empty file", {}, "is neither a folder nor an archive this program reads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateFolder spool;
        const Release r = packages::openRelease(dir.write("release", c.bytes), spool);
        EXPECT_EQ(r.problem.substr(0, std::string(c.problem).size()), c.problem) << r.problem;
        for (const ReleaseEntry& e : r.entries) {
            if (e.readable()) {
                EXPECT_TRUE(e.path == "a.txt" || e.path == "b.bin") << e.path;
            }
        }
        EXPECT_TRUE(everySpooledFileIn(r, spool));
    }
    {
        // A zip cut short in its central directory is still read by its local headers, or not
        // at all: never in part as whole.
        PrivateFolder spool;
        const Release r = packages::openRelease(dir.write("cut.zip", zipCut), spool);
        for (const ReleaseEntry& e : r.entries) {
            if (e.readable() && e.path == "a.txt") {
                EXPECT_EQ(e.size, 5000u);
            }
        }
    }
    {
        PrivateFolder spool;
        const Release missing = packages::openRelease(dir.path() + "/none", spool);
        EXPECT_NE(missing.problem, "");
        EXPECT_TRUE(missing.entries.empty());
    }
}

// An archive that unpacks to more than its budget (at least kMinUnpackBudget): the entry that
// crosses it and every one after are refused, and what was unpacked of it is gone.
TEST(Releases, ACompressionBombIsRefusedPastTheBudget)
{
    ASSERT_EQ(packages::unpackBudget(1), packages::kMinUnpackBudget);
    ASSERT_EQ(packages::unpackBudget(packages::kMaxUnpackBudget), packages::kMaxUnpackBudget);
    ASSERT_EQ(packages::unpackBudget(std::uint64_t{10} << 20),
              (std::uint64_t{10} << 20) * packages::kUnpackRatio);
    TempDir dir;
    const ArchiveFilter filter =
        archiveFilterAvailable(ArchiveFilter::Zstd) ? ArchiveFilter::Zstd : ArchiveFilter::Gzip;
    ArchiveBuilder b(ArchiveFormat::Ustar, filter);
    b.file("before.txt", bytesOf("before"));
    b.add({.path = "zeros.bin", .zeros = packages::kMinUnpackBudget + (std::uint64_t{16} << 20)});
    b.file("after.txt", bytesOf("after"));
    const std::string path = b.writeTo(dir.path() + "/bomb.tar");
    ASSERT_LT(fs::file_size(path), std::uint64_t{1} << 20);

    PrivateFolder spool;
    const Release r = packages::openRelease(path, spool);
    EXPECT_EQ(r.problem, "");
    ASSERT_EQ(r.entries.size(), 3u);
    EXPECT_TRUE(r.entries[1].readable()); // "before.txt"
    EXPECT_NE(r.entries[2].problem.find("compression bomb"), std::string::npos)
        << r.entries[2].problem;
    EXPECT_NE(r.entries[0].problem.find("before it"), std::string::npos)
        << r.entries[0].problem; // "after.txt"
    EXPECT_TRUE(fs::is_empty(spool.path()));
}

TEST(Releases, SafeEntryPaths)
{
    const std::string longest(packages::kMaxEntryPathBytes, 'a');
    const struct {
        std::string raw;
        std::optional<std::string> safe;
    } cases[] = {
        {"package/bin/a.exe", "package/bin/a.exe"},
        {"./package//bin/./a.exe", "package/bin/a.exe"},
        {"package\\bin\\a.exe", "package/bin/a.exe"},
        {"folder/", "folder"},
        {"...", "..."},
        {"..a/b..", "..a/b.."},
        {"ab:c", "ab:c"},
        {longest, longest},
        {"", std::nullopt},
        {".", std::nullopt},
        {"./", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"\\windows", std::nullopt},
        {"\\\\server\\share\\x", std::nullopt},
        {"C:\\x", std::nullopt},
        {"C:x", std::nullopt},
        {"c:/x", std::nullopt},
        {"..", std::nullopt},
        {"../x", std::nullopt},
        {"a/../../x", std::nullopt},
        {"a\\..\\..\\x", std::nullopt},
        // No name of a release needs "..", even one that stays inside.
        {"a/../b", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {longest + "a", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw.substr(0, 40));
        EXPECT_EQ(packages::safeEntryPath(c.raw), c.safe);
        // What it makes is its own answer.
        if (c.safe) {
            EXPECT_EQ(packages::safeEntryPath(*c.safe), c.safe);
        }
    }
}

#ifndef _WIN32 // links and FIFOs as POSIX systems make them
// A folder's links and FIFOs are listed as what they are: never followed, never opened (the
// FIFO's open would wait for a writer for ever).
TEST(Releases, AFolderLinkOrFifoIsListedNeverFollowedOrOpened)
{
    TempDir dir;
    const std::string root = dir.path() + "/release";
    TempDir outside;
    writeTree(outside.path(), {{"secret/a.dll", releasePes().program}});
    writeTree(root, {{"bin/a.dll", releasePes().program}});
    fs::create_symlink(outside.path() + "/secret/a.dll", root + "/bin/b.dll");
    fs::create_directory_symlink(outside.path() + "/secret", root + "/secret");
    fs::create_symlink("missing", root + "/dangling");
    ASSERT_EQ(::mkfifo((root + "/bin/pipe").c_str(), 0600), 0);

    PrivateFolder spool;
    const auto start = std::chrono::steady_clock::now();
    const Release r = packages::openRelease(root, spool);
    std::map<std::string, std::string> got;
    for (const ReleaseEntry& e : r.entries)
        got[e.path] = e.problem;
    const std::map<std::string, std::string> expected = {{"bin/a.dll", ""},
                                                         {"bin/b.dll", "a symbolic link"},
                                                         {"bin/pipe", "not a regular file"},
                                                         {"dangling", "a symbolic link"},
                                                         {"secret", "a symbolic link"}};
    EXPECT_EQ(got, expected);
    const auto compared = packages::compareReleases(r, r);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    std::size_t unreadable = 0;
    for (const auto& p : compared.pairs)
        unreadable += p.verdict == Verdict::Unreadable;
    EXPECT_EQ(unreadable, 4u);
    // A release given as a link to a folder is that folder; a FIFO given as a release is refused.
    const Release linked = packages::openRelease(root + "/secret", spool);
    ASSERT_EQ(linked.entries.size(), 1u);
    EXPECT_EQ(linked.entries[0].path, "a.dll");
    const Release fifo = packages::openRelease(root + "/bin/pipe", spool);
    EXPECT_EQ(fifo.problem, "is not a regular file");
}
#endif
