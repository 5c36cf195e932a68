// Every input the fuzz targets ever failed on, kept under inputs/<target>/, goes through the
// target's body again, as do the fixture seeds and the unusual-PE corpus: a finding stays fixed,
// and each input stays within the targets' time limit (also under the sanitizers), longer files
// within that limit per fuzz input length. The corpus has tests of its own, skipped (or failed,
// under TWINSCOPE_REQUIRE_CORPUS) when it is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzTargets.h"
#include "support/Corpus.h"
#include "support/FileData.h"

using namespace twinscope;
namespace fs = std::filesystem;

namespace {

using Body = int (*)(const std::uint8_t*, std::size_t);


std::vector<fs::path> filesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Runs `body` on every file of the folders; returns how many ran.
std::size_t replay(Body body, const std::vector<fs::path>& folders)
{
    std::size_t ran = 0;
    for (const auto& folder : folders) {
        for (const auto& file : filesIn(folder)) {
            SCOPED_TRACE(file.string());
            const auto bytes = fixtures::readWholeFile(file);
            // Processor time, not wall time: a loaded machine must not fail the test.
            const std::clock_t start = std::clock();
            body(bytes.data(), bytes.size());
            const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::duration<double>(double(std::clock() - start) / CLOCKS_PER_SEC));
            const auto pieces = std::max<std::size_t>(
                1, (bytes.size() + fuzz::kMaxInputLength - 1) / fuzz::kMaxInputLength);
            EXPECT_LT(took, fuzz::kInputTimeLimit * pieces)
                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms for "
                << bytes.size() << " bytes";
            ++ran;
        }
    }
    return ran;
}

const fs::path kInputs = TWINSCOPE_FUZZ_INPUTS_DIR;
const fs::path kSeeds = TWINSCOPE_FUZZ_SEEDS_DIR;

} // namespace

TEST(FuzzInputs, ViewsOfEveryKeptInputAndSeed)
{
    EXPECT_GT(replay(fuzz::viewsOneInput, {kInputs / "views", kSeeds / "views"}), 0u);
}

TEST(FuzzInputs, ViewsOfEveryCorpusFile)
{
    const auto corpus = fixtures::corpusFolderOrSkip();
    if (!corpus)
        return;
    EXPECT_GT(replay(fuzz::viewsOneInput, {*corpus}), 0u);
}

TEST(FuzzInputs, PairsOfEveryKeptInputAndSeed)
{
    EXPECT_GT(replay(fuzz::pairOneInput, {kInputs / "pair", kSeeds / "pair"}), 0u);
}

// Corpus files go in as they are: their last 16 bytes (mostly zeros) make each a pair of the
// file and a copy with one byte changed.
TEST(FuzzInputs, PairsOfEveryCorpusFile)
{
    const auto corpus = fixtures::corpusFolderOrSkip();
    if (!corpus)
        return;
    EXPECT_GT(replay(fuzz::pairOneInput, {*corpus}), 0u);
}

TEST(FuzzInputs, FormatterOnEveryKeptInputAndSeed)
{
    EXPECT_GT(replay(fuzz::formatterOneInput, {kInputs / "formatter", kSeeds / "formatter"}), 0u);
}

TEST(FuzzInputs, PdbOnEveryKeptInputAndSeed)
{
    EXPECT_GT(replay(fuzz::pdbOneInput, {kInputs / "pdb", kSeeds / "pdb"}), 0u);
}

TEST(FuzzInputs, ArchiveOnEveryKeptInputAndSeed)
{
    EXPECT_GT(replay(fuzz::archiveOneInput, {kInputs / "archive", kSeeds / "archive"}), 0u);
}

#ifdef TWINSCOPE_FUZZ_SETTINGS
TEST(FuzzInputs, SettingsStoreOnEveryKeptInputAndSeed)
{
    EXPECT_GT(replay(fuzz::settingsOneInput, {kInputs / "settings", kSeeds / "settings"}), 0u);
}
#endif
