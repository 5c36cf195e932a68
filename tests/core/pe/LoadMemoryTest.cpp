// The heap a load and every view of a file take stays within a bound tied to the file's size,
// whatever its headers declare. Its own program: it counts every allocation through the global
// operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "core/pe/FileReport.h"
#include "core/pe/PeLimits.h"
#include "core/pe/VirtualImage.h"
#include "support/Corpus.h"
#include "support/FileData.h"
#include "support/PeTestUtil.h"

namespace {

std::atomic<std::uint64_t> liveBytes{0};
std::atomic<std::uint64_t> peakBytes{0};

// Each block carries its size in front of it.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted(std::size_t size)
{
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr)
        throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::uint64_t live = liveBytes += size;
    std::uint64_t peak = peakBytes.load();
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return block + kHeader;
}

void uncounted(void* p) noexcept
{
    if (p == nullptr)
        return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    liveBytes -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}

} // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

using namespace twinscope;
using namespace twinscope::fixtures;
namespace fs = std::filesystem;

namespace {

// Peak heap, above what was live before, of loading `bytes` and making every view of it.
std::uint64_t viewHeap(const Bytes& bytes)
{
    const std::uint64_t before = liveBytes.load();
    peakBytes = before;
    {
        auto result = pe::parseImage(pe::FileBytes::fromMemory(bytes));
        if (auto* image = std::get_if<pe::PeImage>(&result)) {
            const pe::VirtualImage layout(*image);
            const pe::FileReport report = pe::describeFile(*image);
            (void)report;
        }
    }
    return peakBytes.load() - before;
}

} // namespace

// A program importing 1.5 million functions by ordinal: the listing stops at its absolute cap
// whatever the file's size.
Bytes millionsOfImports()
{
    std::vector<ImportFunction> functions(1'500'000);
    for (std::size_t i = 0; i < functions.size(); ++i)
        functions[i].ordinal = std::uint32_t(1 + i % 0xFFFF);
    PeBuilder b(false);
    b.addSection({.name = ".text", .data = Bytes(0x200, 0x90)});
    b.imports({{"big.dll", std::move(functions)}});
    return b.build();
}

TEST(LoadMemory, EveryViewStaysWithinItsBound)
{
    std::vector<std::pair<std::string, Bytes>> files;
    files.emplace_back("aliased sections", aliasedSectionsFile(3000));
    files.emplace_back("1.5 million imports", millionsOfImports());
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        EXPECT_LE(viewHeap(bytes), pe::viewHeapBudget(bytes.size())) << bytes.size() << " bytes";
    }
}

TEST(LoadMemory, EveryCorpusFileStaysWithinItsBound)
{
    const auto corpus = corpusFolderOrSkip();
    if (!corpus)
        return;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(*corpus)) {
        if (!entry.is_regular_file())
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        const Bytes bytes = fixtures::readWholeFile(entry.path());
        EXPECT_LE(viewHeap(bytes), pe::viewHeapBudget(bytes.size())) << bytes.size() << " bytes";
        ++files;
    }
    EXPECT_GT(files, 0u) << "the corpus at " << corpus->string() << " looks empty";
}

TEST(LoadMemory, ListingsStopAtTheirAbsoluteCap)
{
    const auto image = mustParse(millionsOfImports());
    ASSERT_GT(image.fileSize() / pe::kImportEntriesPerFileByte, pe::kMaxListedEntries);
    const auto listing = pe::listImports(image);
    EXPECT_TRUE(listing.truncated);
    EXPECT_LE(listing.rows.size(), pe::kMaxListedEntries);
    EXPECT_GT(listing.rows.size(), pe::kMaxListedEntries - 10);
}
