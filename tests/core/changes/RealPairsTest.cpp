// `changes` on real builds nobody here wrote by hand: zlib from Debian's source package, built
// twice with mingw-w64 for x86 and x64 (tests/support/real_pairs.sh), the second build with
// known edits and at another image base. Exactly the edited functions must come out, named as
// in the first file, and no data but the grown string and the unwind entries of what changed.
#include <gtest/gtest.h>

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
        const std::string deflateFast =
            "function at " + pe::hexUpper(symbolAddress(*dir / arch / "first" / "symbols.txt", "deflate_fast"), digits);
        for (const char* file : {"zlib1.dll", "zlib1-stripped.dll"}) {
            SCOPED_TRACE(std::string(arch) + "/" + file);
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
            // Debug information differs in the unstripped builds and is counted apart.
            EXPECT_EQ(set.debug.empty(), std::string(file) == "zlib1-stripped.dll");
        }
    }
}
