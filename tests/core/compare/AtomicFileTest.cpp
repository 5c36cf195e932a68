#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/compare/AtomicFile.h"
#include "core/compare/TempFileCleanup.h"
#include "support/PeBuilder.h"

using namespace twinscope;
using fixtures::TempDir;

namespace {

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    return names;
}

} // namespace

#ifndef _WIN32 // signals and fork (Windows: the command line's tests stop a report with Ctrl+Break)
// A report interrupted while it is being written leaves no hidden temporary file beside its
// target, the earlier report stays as it was, and the program ends by the signal as before.
TEST(AtomicFile, AnInterruptedReportLeavesNothingBehind)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir dir;
        const std::string target = dir.path() + "/r.txt";
        std::ofstream(target) << "earlier";
        const pid_t child = ::fork();
        if (child == 0) {
            std::signal(signal, SIG_DFL); // the test may have been started with it ignored
            compare::removeTempFilesOnSignals();
            compare::AtomicFile file(target);
            file.write(std::string(1 << 20, 'x'));
            if (namesIn(dir.path()).size() != 2)
                ::_exit(3); // the temporary file was not there to be removed
            std::raise(signal);
            ::_exit(4); // not reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << signal << ", exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"r.txt"}) << "signal " << signal;
        std::ifstream in(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier");
    }
}
#endif

// The temporary name is short, whatever the target's name: any name the folder takes works.
TEST(AtomicFile, TheLongestNameIsWritten)
{
    TempDir dir;
    const std::string target = dir.path() + "/" + std::string(255, 'n');
    compare::AtomicFile file(target);
    file.write("text");
    EXPECT_TRUE(file.commit()) << file.errorText();
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{std::string(255, 'n')});
}

#ifndef _WIN32 // POSIX permissions
// Written over an earlier file, the new one keeps the earlier one's permissions; a new file
// gets the usual ones. Dropped without commit, nothing is left and the earlier file stands.
TEST(AtomicFile, AReportReplacesAnEarlierOneWithItsPermissions)
{
    TempDir dir;
    const std::string target = dir.path() + "/r.txt";
    std::ofstream(target) << "earlier";
    ::chmod(target.c_str(), 0640);
    {
        compare::AtomicFile file(target);
        file.write("dropped");
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"r.txt"});
    {
        compare::AtomicFile file(target);
        file.write("later");
        ASSERT_TRUE(file.commit()) << file.errorText();
    }
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "later");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const mode_t mask = ::umask(022);
    const std::string fresh = dir.path() + "/new.txt";
    compare::AtomicFile file(fresh);
    file.write("x");
    ASSERT_TRUE(file.commit());
    ::umask(mask);
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}
#endif

// A commit that cannot take the target's name (a folder took it meanwhile) fails, says why,
// and leaves no temporary file beside the target.
TEST(AtomicFile, ACommitThatCannotTakeTheNameLeavesNothingBehind)
{
    TempDir dir;
    const std::string target = dir.path() + "/r.txt";
    compare::AtomicFile file(target);
    file.write("text");
    ASSERT_TRUE(file.good());
    ASSERT_TRUE(std::filesystem::create_directory(target));
    std::ofstream(target + "/inside") << "kept";
    EXPECT_FALSE(file.commit());
    EXPECT_NE(file.errorText(), "");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"r.txt"});
    EXPECT_TRUE(std::filesystem::is_directory(target));
    EXPECT_EQ(namesIn(target), std::vector<std::string>{"inside"});
}
