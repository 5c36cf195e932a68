#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/compare/TempFileCleanup.h"
#include "core/pe/SystemFiles.h"
#include "support/PeBuilder.h"

using namespace twinscope;
using fixtures::TempDir;

namespace {

#ifdef _WIN32
constexpr const char* kDevice = "NUL";
#else
constexpr const char* kDevice = "/dev/null";
#endif

std::string textOf(const std::string& path)
{
    std::ifstream in(sys::pathOf(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void put(const std::string& path, const std::string& text)
{
    std::ofstream(sys::pathOf(path), std::ios::binary) << text;
}

} // namespace

// What a path names, and which file it is: a hard link is the same file, a copy another one.
TEST(SystemFiles, StatusTellsKindsSizesAndIdentities)
{
    TempDir dir;
    const std::string file = dir.path() + "/a.bin", copy = dir.path() + "/copy.bin", link = dir.path() + "/link.bin";
    put(file, "12345");
    put(copy, "12345");
    std::filesystem::create_hard_link(sys::pathOf(file), sys::pathOf(link));

    const auto st = sys::statusOf(file);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->kind, sys::FileKind::Regular);
    EXPECT_EQ(st->size, 5u);
    EXPECT_TRUE(st->identity.known());
    EXPECT_EQ(sys::statusOf(link)->identity, st->identity);
    EXPECT_NE(sys::statusOf(copy)->identity, st->identity);
    ASSERT_TRUE(sys::statusOf(dir.path()));
    EXPECT_EQ(sys::statusOf(dir.path())->kind, sys::FileKind::Directory);
    ASSERT_TRUE(sys::statusOf(kDevice));
    EXPECT_EQ(sys::statusOf(kDevice)->kind, sys::FileKind::Other);
    EXPECT_FALSE(sys::statusOf(dir.path() + "/missing"));
    EXPECT_EQ(sys::lastError(), ENOENT);
    EXPECT_FALSE(sys::statusOf(""));

    // An open file tells the same.
    const sys::FileHandle open = sys::openForReading(file);
    ASSERT_NE(open, sys::kNoFile);
    EXPECT_EQ(sys::statusOf(open)->identity, st->identity);
    char buffer[8] = {};
    EXPECT_EQ(sys::readAt(open, buffer, sizeof buffer, 2), 3);
    EXPECT_EQ(std::string(buffer, 3), "345");
    EXPECT_EQ(sys::readAt(open, buffer, sizeof buffer, 5), 0);
    sys::closeFile(open);
}

// Creating, writing, replacing and removing, under a name with letters of several languages
// and past the old Windows limit of 260 characters.
TEST(SystemFiles, FilesAreMadeReplacedAndRemovedUnderAnyName)
{
    TempDir dir;
    const std::string folder = dir.path() + "/" + std::string(120, 'd') + "/" + std::string(120, 'e');
    std::filesystem::create_directories(sys::pathOf(folder));
    for (const std::string& name : {std::string("plain.txt"), std::string("r\xC3\xA9sum\xC3\xA9 \xE2\x9C\x93.txt"),
                                   std::string(60, 'n') + ".txt"}) {
        SCOPED_TRACE(name);
        const std::string path = folder + "/" + name, next = folder + "/next.tmp";
        ASSERT_GT(path.size(), 260u);
        EXPECT_EQ(sys::utf8Of(sys::pathOf(path)), path);
        const sys::FileHandle made = sys::createExclusive(path, 0644);
        ASSERT_NE(made, sys::kNoFile) << sys::errorText(sys::lastError());
        EXPECT_EQ(sys::writeNext(made, "first", 5), 5);
        EXPECT_EQ(sys::writeAt(made, "F", 1, 0), 1);
        EXPECT_TRUE(sys::flushToDisk(made));
        EXPECT_TRUE(sys::closeFileChecked(made));
        EXPECT_EQ(textOf(path), "First");
        // A name that is taken is not made again.
        EXPECT_EQ(sys::createExclusive(path, 0644), sys::kNoFile);
        EXPECT_EQ(sys::lastError(), EEXIST);

        put(next, "second");
        EXPECT_TRUE(sys::replaceFile(next, path));
        EXPECT_EQ(textOf(path), "second");
        EXPECT_FALSE(sys::statusOf(next));
        EXPECT_TRUE(sys::removeFile(path));
        EXPECT_FALSE(sys::statusOf(path));
        EXPECT_TRUE(sys::removeFile(path)); // gone already
    }
    // A folder is never taken for a file.
    EXPECT_FALSE(sys::removeFile(folder));
    EXPECT_EQ(sys::statusOf(folder)->kind, sys::FileKind::Directory);
    // (Removed here: the library's filesystem on Windows reaches no path that long.)
    EXPECT_TRUE(sys::removeEmptyFolder(folder));
    EXPECT_TRUE(sys::removeEmptyFolder(folder.substr(0, folder.rfind('/'))));
}

// Private folders are new each time; a scratch file holds what it is given.
TEST(SystemFiles, PrivateFoldersAndScratchFiles)
{
    const std::string one = sys::makePrivateFolder("twinscope-test-"), two = sys::makePrivateFolder("twinscope-test-");
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(two.empty());
    EXPECT_NE(one, two);
    EXPECT_EQ(sys::statusOf(one)->kind, sys::FileKind::Directory);
    EXPECT_TRUE(sys::removeEmptyFolder(one));
    EXPECT_TRUE(sys::removeEmptyFolder(two));
    EXPECT_FALSE(sys::statusOf(one));

    const sys::FileHandle scratch = sys::openScratchFile();
    ASSERT_NE(scratch, sys::kNoFile);
    EXPECT_EQ(sys::writeAt(scratch, "scratch", 7, 100), 7);
    char back[7] = {};
    EXPECT_EQ(sys::readAt(scratch, back, 7, 100), 7);
    EXPECT_EQ(std::string(back, 7), "scratch");
    sys::closeFile(scratch);
}

// Address space: reserved aligned, readable once made so, grown with its contents, and pages
// given back read as zeros.
TEST(SystemFiles, AddressSpaceIsReservedGrownAndGivenBack)
{
    constexpr std::size_t kAlign = std::size_t{2} << 20;
    auto* reserved = static_cast<char*>(sys::reserveSpace(3 * kAlign, kAlign));
    ASSERT_NE(reserved, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(reserved) % kAlign, 0u);
    ASSERT_TRUE(sys::makeWritable(reserved + kAlign, 4096));
    std::memcpy(reserved + kAlign, "held", 4);
    sys::makeReadOnly(reserved + kAlign, 4096);
    EXPECT_EQ(std::memcmp(reserved + kAlign, "held", 4), 0);
    sys::releaseSpace(reserved, 3 * kAlign);

    auto* memory = static_cast<char*>(sys::allocateSpace(8192));
    ASSERT_NE(memory, nullptr);
    std::memset(memory, 7, 8192);
    memory = static_cast<char*>(sys::growSpace(memory, 8192, 4 * 8192));
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory[8191], 7);
    EXPECT_EQ(memory[8192], 0);
    sys::discardPages(memory, 8192);
    EXPECT_EQ(memory[0], 0);
    EXPECT_EQ(memory[4095], 0);
    sys::releaseSpace(memory, 4 * 8192);
}

// What is registered for removal when the program is stopped goes, files and folders.
TEST(SystemFiles, RegisteredTemporaryFilesAndFoldersAreRemovedAtOnce)
{
    TempDir dir;
    const std::string file = dir.path() + "/.twinscope-1", kept = dir.path() + "/kept.txt";
    const std::string folder = sys::makePrivateFolder("twinscope-test-");
    ASSERT_FALSE(folder.empty());
    put(file, "half a report");
    put(kept, "kept");
    put(folder + "/000000-a.dll", "x");
    put(folder + "/000001-b.dll", "y");
    const int fileSlot = compare::registerTempFile(file.c_str());
    const int folderSlot = compare::registerTempFolder(folder.c_str());
    ASSERT_GE(fileSlot, 0);
    ASSERT_GE(folderSlot, 0);
    compare::removeRegisteredTempFiles();
    compare::unregisterTempFile(fileSlot);
    compare::unregisterTempFolder(folderSlot);
    EXPECT_FALSE(sys::statusOf(file));
    EXPECT_FALSE(sys::statusOf(folder));
    EXPECT_EQ(textOf(kept), "kept");
}
