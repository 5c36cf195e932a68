// twinscope-cli on big files: interrupted, changed on disk meanwhile, and its progress line.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "cli/CompareCommands.h"
#include "cli/ProgressLine.h"
#include "core/compare/CompareSession.h"
#include "support/CodePair.h"
#include "support/FileData.h"

using namespace twinscope;

namespace {

// Two builds made `size` bytes long by a hole, differing only in the byte at `size - 16`.
void writeSparsePair(const fixtures::TempDir& dir, std::uint64_t size)
{
    const fixtures::Bytes pe = fixtures::codeFile(false, 0x400, {});
    for (const char* name : {"a.exe", "b.exe"}) {
        const std::string path = dir.write(name, pe);
        std::filesystem::resize_file(path, size);
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(size - 16));
        f.put(name[0]);
    }
}

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Ctrl+C in the middle of a report over two 4 GiB files: the program ends by the signal, no
// temporary file is left and the earlier report stays as it was.
TEST(CliBigFiles, InterruptedReportLeavesNoTemporaryFile)
{
    fixtures::TempDir dir;
    writeSparsePair(dir, std::uint64_t{4} << 30);
    std::ofstream(dir.path() + "/r.txt") << "earlier";
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGINT, SIG_DFL); // the test may have been started with it ignored
        if (::chdir(dir.path().c_str()) != 0)
            ::_exit(3);
        ::execl(TWINSCOPE_CLI_PATH, TWINSCOPE_CLI_PATH, "report", "a.exe", "b.exe", "-o", "r.txt",
                static_cast<char*>(nullptr));
        ::_exit(4);
    }
    // The report's temporary file appears as soon as the search starts; the search through
    // 4 GiB takes seconds.
    for (int i = 0; i < 200 && namesIn(dir.path()).size() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(namesIn(dir.path()).size(), 4u) << "the temporary file was not seen";
    ::kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.exe", "b.exe", "r.txt"}));
    EXPECT_EQ(fixtures::readText(dir.path() + "/r.txt"), "earlier");
}

// A file truncated on disk after it was opened: the comparison does not pass for "no
// difference"; the file is named as changed.
TEST(CliBigFiles, AFileChangedOnDiskIsSaid)
{
    fixtures::TempDir dir;
    writeSparsePair(dir, std::uint64_t{6} << 20);
    cli::CompareOptions options;
    options.first = dir.path() + "/a.exe";
    options.second = dir.path() + "/b.exe";
    std::ostringstream err;
    const auto session = cli::loadSession(options, err);
    ASSERT_TRUE(session);
    EXPECT_FALSE(cli::filesChangedOnDisk(*session, err));
    std::filesystem::resize_file(options.second, 3u << 20);
    (void)session->compareStep(compare::Direction::Forward);
    EXPECT_TRUE(cli::filesChangedOnDisk(*session, err));
    EXPECT_NE(err.str().find("b.exe: changed on disk while it was compared"), std::string::npos) << err.str();
}

// The progress line: nothing off a terminal; on one, how far the work got, then wiped.
TEST(CliBigFiles, ProgressLineOnlyOnATerminal)
{
    Progress progress;
    (void)progress.at(50, 200);
    for (const bool terminal : {false, true}) {
        std::ostringstream err;
        {
            const cli::ProgressLine line("searching", progress, err, terminal, std::chrono::milliseconds(0));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!terminal) {
            EXPECT_EQ(err.str(), "");
            continue;
        }
        const std::string text = err.str();
        EXPECT_EQ(text.rfind("\rsearching... 25%\033[K", 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - 4), "\r\033[K") << "the line is wiped at the end";
    }
}
