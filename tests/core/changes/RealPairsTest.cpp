// `changes` on real builds nobody here wrote by hand: zlib from Debian's source package, built
// twice with mingw-w64 for x86 and x64 (tests/support/real_pairs.sh), and with clang and lld
// with program databases, the second build with known edits and at another image base.
// Exactly the edited functions must come out, named as the file's symbols or database name
// them, and no data but the grown string and the unwind entries of what changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <variant>

#include "core/changes/FindChanges.h"
#include "core/changes/HunkGroups.h"
#include "core/pe/HexText.h"
#include "core/pe/PeImage.h"
#include "core/pe/ProgramDatabase.h"

#ifndef TWINSCOPE_REAL_PAIRS_DIR
#error "built with TWINSCOPE_REAL_PAIRS_DIR, the folder real_pairs.sh writes"
#endif

using namespace twinscope;

namespace {

namespace fs = std::filesystem;

// The folder of pairs, or nothing when they could not be built here: the test is skipped
// with the reason (or fails, where CI asks for them with TWINSCOPE_REQUIRE_REAL_BUILDS).
std::optional<fs::path> pairsOrSkip()
{
    const fs::path dir(TWINSCOPE_REAL_PAIRS_DIR);
    std::string why;
    if (std::ifstream reason(dir / "unavailable"); reason)
        std::getline(reason, why);
    else if (!fs::exists(dir / "built"))
        why = "no pairs in " + dir.string() + " (CTest builds them first)";
    else
        return dir;
    if (std::getenv("TWINSCOPE_REQUIRE_REAL_BUILDS") != nullptr)
        [&] { FAIL() << "the real pairs are required: " << why; }();
    else
        [&] { GTEST_SKIP() << "skipping the real pairs: " << why; }();
    return std::nullopt;
}

// Where nm says a function starts in a build: "0000000062e82c20 t deflate_fast".
std::uint64_t symbolAddress(const fs::path& symbols, const std::string& name)
{
    std::ifstream in(symbols);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, kind, symbol;
        if (fields >> address >> kind >> symbol && (symbol == name || symbol == "_" + name))
            return std::stoull(address, nullptr, 16);
    }
    ADD_FAILURE() << name << " is not in " << symbols;
    return 0;
}

pe::PeImage load(const fs::path& path)
{
    auto result = pe::loadImage(path.string());
    if (auto* image = std::get_if<pe::PeImage>(&result))
        return std::move(*image);
    throw std::runtime_error("cannot load " + path.string());
}

// What a data hunk's lines of one side spell, their bytes shown as characters.
std::string spelled(const changes::Hunk& h, changes::LineKind kind)
{
    std::string text;
    for (const changes::ChangeLine& l : h.lines)
        if (l.kind == kind)
            text += l.text.substr(l.text.find('|') + 1, l.text.rfind('|') - l.text.find('|') - 1);
    return text;
}

} // namespace

TEST(RealPairs, ChangesNamesExactlyTheEditedFunctions)
{
    const auto dir = pairsOrSkip();
    if (!dir)
        return;
    for (const char* arch : {"i686", "x86_64"}) {
        const int digits = std::string(arch) == "x86_64" ? 16 : 8;
        const std::string deflateFastAt =
            "function at " + pe::hexUpper(symbolAddress(*dir / arch / "first" / "symbols.txt", "deflate_fast"), digits);
        for (const char* file : {"zlib1.dll", "zlib1-stripped.dll"}) {
            SCOPED_TRACE(std::string(arch) + "/" + file);
            // The unstripped builds name it by their COFF symbols (x86 C names begin with "_").
            const bool stripped = std::string(file) == "zlib1-stripped.dll";
            const std::string deflateFast =
                stripped ? deflateFastAt : std::string(arch) == "i686" ? "_deflate_fast" : "deflate_fast";
            const pe::PeImage a = load(*dir / arch / "first" / file), b = load(*dir / arch / "second" / file);
            ASSERT_NE(a.imageBase, b.imageBase);
            const changes::ChangeSet set = changes::findChanges(a, b);
            std::set<std::string> functions;
            std::map<std::string, int> dataHunks;
            for (const changes::HunkGroup& g : changes::groupHunks(set))
                if (g.code)
                    functions.insert(g.title);
            for (const changes::Hunk& h : set.hunks)
                if (!h.code)
                    ++dataHunks[h.section];
            EXPECT_EQ(functions, (std::set<std::string>{"compressBound", deflateFast}));
            EXPECT_EQ(set.summary.functionsChanged, 2u);
            // The grown string is one hunk; beside it, only the unwind entry of the function
            // that grew (x86 keeps GCC's unwind entries in .eh_frame, x64 its own in .pdata).
            EXPECT_EQ(dataHunks[".rdata"], 1);
            dataHunks.erase(".rdata");
            dataHunks.erase(".eh_frame");
            EXPECT_TRUE(dataHunks.empty()) << dataHunks.begin()->first;
            for (const changes::Hunk& h : set.hunks)
                if (h.section == ".rdata") {
                    EXPECT_NE(spelled(h, changes::LineKind::Inserted).find("end reached"), std::string::npos);
                    EXPECT_NE(spelled(h, changes::LineKind::Deleted).find("end"), std::string::npos);
                }
            EXPECT_GT(set.summary.moved, 100u) << "the code after deflate_fast moved";
            // The counts alone are the same counts, without a line of text.
            changes::ChangeOptions countsOnly;
            countsOnly.summaryOnly = true;
            const changes::ChangeSet counted = changes::findChanges(a, b, countsOnly);
            EXPECT_EQ(counted.summary.functionsChanged, set.summary.functionsChanged);
            EXPECT_EQ(counted.summary.instructionsChanged, set.summary.instructionsChanged);
            EXPECT_EQ(counted.summary.inserted, set.summary.inserted);
            EXPECT_EQ(counted.summary.deleted, set.summary.deleted);
            EXPECT_EQ(counted.summary.moved, set.summary.moved);
            EXPECT_EQ(counted.summary.dataHunks, set.summary.dataHunks);
            for (const changes::Hunk& h : counted.hunks)
                EXPECT_TRUE(h.lines.empty());
            // Debug information differs in the unstripped builds and is counted apart.
            EXPECT_EQ(set.debug.empty(), std::string(file) == "zlib1-stripped.dll");
        }
    }
}

// The same edits built by clang and lld: no COFF symbols, the names in a program database
// beside each DLL, which its CodeView record names and which is found by itself.
TEST(RealPairs, ClangBuildsAreNamedByTheirProgramDatabases)
{
    const auto dir = pairsOrSkip();
    if (!dir)
        return;
    if (std::ifstream reason(*dir / "clang-unavailable"); reason) {
        std::string why;
        std::getline(reason, why);
        if (std::getenv("TWINSCOPE_REQUIRE_REAL_BUILDS") != nullptr)
            FAIL() << "the clang pairs are required: " << why;
        GTEST_SKIP() << "skipping the clang pairs: " << why;
    }
    for (const char* arch : {"clang-i686", "clang-x86_64"}) {
        SCOPED_TRACE(arch);
        const fs::path first = *dir / arch / "first", second = *dir / arch / "second";
        pe::PeImage a = load(first / "zlib1.dll"), b = load(second / "zlib1.dll");
        ASSERT_TRUE(a.symbols && a.symbols->hasProgramDatabase());
        ASSERT_TRUE(b.symbols && b.symbols->hasProgramDatabase());
        const changes::ChangeSet set = changes::findChanges(a, b);
        std::set<std::string> functions;
        std::map<std::string, int> dataHunks;
        for (const changes::HunkGroup& g : changes::groupHunks(set)) {
            if (g.code)
                functions.insert(g.title);
            else
                ++dataHunks[g.title];
        }
        EXPECT_EQ(functions, (std::set<std::string>{"compressBound", "deflate_fast"}));
        EXPECT_EQ(set.summary.functionsChanged, 2u);
        EXPECT_EQ(dataHunks, (std::map<std::string, int>{{".rdata", 1}}));
        // The database's path in the CodeView record differs with the build folder: debug
        // information, counted apart.
        EXPECT_TRUE(std::any_of(set.debug.begin(), set.debug.end(),
                                [](const changes::DebugDifference& d) { return d.section == "debug directory"; }));

        // The other build's database is refused, naming both files and both identities.
        const auto refused = pe::useProgramDatabase(a, (second / "zlib1.pdb").string());
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->find((second / "zlib1.pdb").string() + " does not match " + (first / "zlib1.dll").string()),
                  std::string::npos)
            << *refused;
        EXPECT_NE(refused->find("the image names {"), std::string::npos) << *refused;
        EXPECT_NE(refused->find(", the database is {"), std::string::npos) << *refused;
        EXPECT_TRUE(a.symbols->hasProgramDatabase()) << "a refused database leaves the names as they were";
        EXPECT_FALSE(pe::useProgramDatabase(a, (first / "zlib1.pdb").string()));
    }
}
