// Every file of the unusual-PE corpus either loads and is described as far as it is sound,
// or is refused; none may crash, hang or read out of bounds (run under the sanitizers in CI).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/compare/CompareSession.h"
#include "core/hexdump/DumpText.h"
#include "core/pe/AddressTranslation.h"
#include "core/pe/ByteReader.h"
#include "core/pe/FileReport.h"
#include "core/pe/HexText.h"
#include "core/pe/PeImage.h"
#include "support/Corpus.h"
#include "support/FileData.h"

using namespace twinscope;
namespace fs = std::filesystem;

namespace {

// The corpus files we refuse, and why. The check below derives the same reason on its own,
// from the raw bytes, so a loader that refuses more (or less) than this fails the test.
const std::map<std::string, std::string> kExpectedRefusals = {
    {"d_tiny.dll", "magic"},   // a data-only DLL: no optional header magic at all
    {"dosZMXP.exe", "MZ"},     // "ZM" signature that only XP accepts
    {"exe2pe.exe", "signature"}, // a DOS program that patches itself into a PE at run time
};

// Independent of the loader: what a header-through-e_lfanew reading makes of the bytes.
std::string refusalReason(const std::vector<std::uint8_t>& bytes)
{
    const pe::ByteReader in(bytes);
    if (in.u16(0) != 0x5A4D)
        return "MZ";
    const std::uint64_t lfanew = in.leOrZero(60, 4);
    if (in.u32(lfanew) != 0x4550)
        return "signature";
    const auto magic = in.leOrZero(lfanew + 24, 2);
    if (magic != 0x10B && magic != 0x20B)
        return "magic";
    return "";
}


bool isPeCandidate(const fs::path& p)
{
    const std::string ext = p.extension().string();
    return ext == ".exe" || ext == ".dll" || ext == ".sys";
}

// The corpus's PE files in name order. Skipped with a message when the folder is absent,
// except where TWINSCOPE_REQUIRE_CORPUS says it must be there (CI).
class Corpus : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto dir = fixtures::corpusFolderOrSkip();
        if (!dir)
            return;
        for (const auto& e : fs::directory_iterator(*dir))
            if (e.is_regular_file() && isPeCandidate(e.path()))
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
    }
    std::vector<fs::path> files;
};

} // namespace

TEST_F(Corpus, EveryFileLoadsOrIsRefusedForItsReason)
{    ASSERT_GT(files.size(), 200u) << "the corpus looks incomplete";

    std::size_t loaded = 0;
    for (const auto& path : files) {
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        auto result = pe::loadImage(path.string());
        const std::string reason = refusalReason(fixtures::readWholeFile(path));

        const auto expected = kExpectedRefusals.find(name);
        if (expected != kExpectedRefusals.end()) {
            ASSERT_TRUE(std::holds_alternative<pe::LoadError>(result));
            EXPECT_EQ(std::get<pe::LoadError>(result), pe::LoadError::NotPe);
            EXPECT_EQ(reason, expected->second);
            continue;
        }
        ASSERT_EQ(reason, "") << "refused for a reason not in the table";
        ASSERT_TRUE(std::holds_alternative<pe::PeImage>(result)) << "a valid file was refused";
        const auto& image = std::get<pe::PeImage>(result);
        ++loaded;

        const auto report = pe::describeFile(image);
        EXPECT_EQ(report.headerFields.size(), image.arch == pe::Arch::Pe32 ? 104u : 103u);
        EXPECT_EQ(report.sections.size(), image.sections.count());
        for (std::uint64_t off = 0; off < image.fileSize(); off += 509)
            (void)pe::displayAddress(image, pe::offsetToRva(image, pe::FileOffset{off}));

        // Memory stays within a small multiple of the file: rows are bounded by the file.
        std::uint64_t text = 0;
        for (const auto& r : report.imports.rows)
            text += r.name.size() + r.thunk.size();
        for (const auto& r : report.exports.rows)
            text += r.name.size() + 32;
        EXPECT_LE(text, 16 * image.fileSize() + (1u << 20));
    }
    EXPECT_EQ(loaded + kExpectedRefusals.size(), files.size());
}

// Each loadable corpus file compared with the next one: stepping through the differences and
// writing the report, as a whole-file comparison and through a range over the smaller file.
TEST_F(Corpus, EachFileComparedWithTheNext)
{
    std::vector<std::shared_ptr<const pe::PeImage>> images;
    for (const auto& path : files) {
        auto r = pe::loadImage(path.string());
        if (auto* image = std::get_if<pe::PeImage>(&r))
            images.push_back(std::make_shared<const pe::PeImage>(std::move(*image)));
    }
    const fs::path out = fs::temp_directory_path() / "twinscope-corpus-report.txt";
    std::size_t steps = 0;
    for (std::size_t i = 0; i + 1 < images.size(); ++i) {
        SCOPED_TRACE(images[i]->path + " / " + images[i + 1]->path);
        for (bool ranged : {false, true}) {
            compare::CompareSession s;
            s.setImage(0, images[i]);
            s.setImage(1, images[i + 1]);
            if (ranged) {
                const std::uint64_t smaller = std::min(images[i]->fileSize(), images[i + 1]->fileSize());
                if (smaller < 4)
                    continue;
                const std::string size = pe::hexUpper(smaller - 2, 1);
                ASSERT_TRUE(s.rangeOk("1", "1", size).closeWindow);
            }
            for (int k = 0; k < 20; ++k) {
                const auto step = s.compareStep(k % 5 == 4 ? compare::Direction::Back
                                                           : compare::Direction::Forward);
                ++steps;
                if (!step.view || step.message)
                    break;
                for (const auto* side : {&step.view->first, &step.view->second}) {
                    const auto& bytes = side == &step.view->first ? images[i]->bytes()
                                                                  : images[i + 1]->bytes();
                    EXPECT_LE(side->dumpEnd, bytes.size());
                    (void)hexdump::renderDump(bytes, side->dumpStart, side->dumpEnd);
                }
            }
            (void)s.saveDifferences(out.string());
        }
    }
    std::error_code ec;
    fs::remove(out, ec);
    EXPECT_GT(steps, 0u);
}
