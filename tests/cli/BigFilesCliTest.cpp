// twinscope-cli on big files: interrupted, changed on disk meanwhile, and its progress line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>


#include "cli/CompareCommands.h"
#include "cli/MapCommand.h"
#include "cli/ProgressLine.h"
#include "core/compare/CompareSession.h"
#include "support/CodePair.h"
#include "support/FileData.h"
#include "support/RunProgram.h"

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

// How long a wait for something the program does may take before the test gives up: long
// enough for a loaded machine, short of the test's own time limit.
constexpr auto kPatience = std::chrono::seconds(20);

// Text written from another thread, which a test can wait on.
class WatchedText : public std::streambuf {
public:
    std::string text() const
    {
        const std::lock_guard lock(mutex_);
        return text_;
    }
    // Waits until `seen` holds for the text written so far; false if it did not in time.
    template <typename Seen>
    bool waitFor(Seen seen, std::chrono::steady_clock::duration limit) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return seen(text_); });
    }

private:
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof())
            add(std::string(1, traits_type::to_char_type(c)));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        add(std::string(s, static_cast<std::size_t>(n)));
        return n;
    }
    void add(const std::string& s)
    {
        {
            const std::lock_guard lock(mutex_);
            text_ += s;
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string text_;
};

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// Ctrl+C in the middle of a report over two 4 GiB files: the program ends as Ctrl+C ends it
// (by SIGINT; on Windows Ctrl+Break, with its exit status), no temporary file is left and the
// earlier report stays as it was.
TEST(CliBigFiles, InterruptedReportLeavesNoTemporaryFile)
{
    fixtures::TempDir dir;
    writeSparsePair(dir, std::uint64_t{4} << 30);
    std::ofstream(dir.path() + "/r.txt") << "earlier";
    fixtures::StartedProgram program(TWINSCOPE_CLI_PATH, {"report", "a.exe", "b.exe", "-o", "r.txt"}, dir.path());
    ASSERT_TRUE(program.started());
    // The report's temporary file appears as soon as the search starts; the search through
    // 4 GiB takes seconds.
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (namesIn(dir.path()).size() < 4 && std::chrono::steady_clock::now() < deadline) {
        if (program.ended()) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(ended) << "the program ended before it was interrupted, status " << program.wait().status;
    EXPECT_EQ(namesIn(dir.path()).size(), 4u) << "the temporary file was not seen";
    program.interrupt();
    const fixtures::ProgramRun run = program.wait();
#ifdef _WIN32
    EXPECT_EQ(static_cast<unsigned>(run.status), 0xC000013Au); // STATUS_CONTROL_C_EXIT
#else
    EXPECT_EQ(run.signal, SIGINT) << "exit " << run.status;
#endif
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.exe", "b.exe", "r.txt"}));
    EXPECT_EQ(fixtures::readText(dir.path() + "/r.txt"), "earlier");
}

// A file truncated on disk after it was loaded and before it was compared: no command passes
// it off as "no difference" (the bytes gone read as equal zeros); each names the file and exits 2,
// and no report is left.
TEST(CliBigFiles, AFileChangedOnDiskIsSaid)
{
    fixtures::TempDir dir;
    writeSparsePair(dir, std::uint64_t{6} << 20);
    const std::string second = dir.path() + "/b.exe";
    const auto truncate = [&] { std::filesystem::resize_file(second, 3u << 20); };
    const auto restore = [&] { writeSparsePair(dir, std::uint64_t{6} << 20); };
    for (const char* command : {"diff", "report", "map"}) {
        SCOPED_TRACE(command);
        restore();
        std::ostringstream out, err;
        int status = -1;
        if (std::string(command) == "diff") {
            cli::DiffOptions o;
            o.first = dir.path() + "/a.exe", o.second = second, o.afterLoad = truncate;
            status = cli::runDiff(o, out, err);
        } else if (std::string(command) == "report") {
            cli::ReportOptions o;
            o.first = dir.path() + "/a.exe", o.second = second, o.afterLoad = truncate;
            o.output = dir.path() + "/r.txt";
            status = cli::runReport(o, out, err);
            EXPECT_FALSE(std::filesystem::exists(*o.output));
        } else {
            cli::MapOptions o;
            o.first = dir.path() + "/a.exe", o.second = second, o.afterLoad = truncate;
            status = cli::runMap(o, out, err);
        }
        EXPECT_EQ(status, 2);
        EXPECT_NE(err.str().find("b.exe: changed on disk while it was compared"), std::string::npos) << err.str();
    }
}

// The progress line: nothing off a terminal; on one, how far the work got, redrawn, then
// wiped. Both lines run side by side until the one on a terminal has been drawn twice.
TEST(CliBigFiles, ProgressLineOnlyOnATerminal)
{
    Progress progress;
    (void)progress.at(50, 200);
    WatchedText onTerminal, offTerminal;
    {
        std::ostream terminalErr(&onTerminal), plainErr(&offTerminal);
        const cli::ProgressLine off("searching", progress, plainErr, false, std::chrono::milliseconds(0));
        const cli::ProgressLine on("searching", progress, terminalErr, true, std::chrono::milliseconds(0));
        ASSERT_TRUE(onTerminal.waitFor([](const std::string& text) { return count(text, "%\033[K") >= 2; }, kPatience))
            << "not drawn twice: " << onTerminal.text();
    }
    EXPECT_EQ(offTerminal.text(), "");
    const std::string text = onTerminal.text();
    EXPECT_EQ(text.rfind("\rsearching... 25%\033[K\rsearching... 25%\033[K", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 4), "\r\033[K") << "the line is wiped at the end";
}
