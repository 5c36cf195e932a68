#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Runs a program of ours as a user would, on POSIX systems and on Windows alike: its exit
// status and what it wrote, or started and then stopped as Ctrl+C stops a console program.
namespace twinscope::fixtures {

struct ProgramRun {
    int status = -1; // the exit status; -1 when it could not be run or was ended by a signal
    int signal = 0;  // POSIX: the signal that ended it
    std::string out, err;
};

// The system's folder for temporary files, for this process and the programs it starts,
// set to `folder` while this lives (TMPDIR; TMP on Windows), then as it was.
class TemporaryFolderSet {
public:
    explicit TemporaryFolderSet(const std::string& folder);
    ~TemporaryFolderSet();
    TemporaryFolderSet(const TemporaryFolderSet&) = delete;
    TemporaryFolderSet& operator=(const TemporaryFolderSet&) = delete;

private:
    bool had_ = false;
    std::string before_;
};

// `line` split at spaces; '...' keeps spaces inside.
std::vector<std::string> splitArguments(const std::string& line);

// Runs `program` with `arguments` in `folder` (this process's own when empty) and waits.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& folder = {});

// A program started and not waited for yet; its output goes nowhere.
class StartedProgram {
public:
    StartedProgram(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder);
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    bool started() const { return started_; }
    // Whether it has ended, without waiting.
    bool ended();
    // Stops it as Ctrl+C does: SIGINT (or `posixSignal`) on POSIX systems, a Ctrl+C event on
    // its console on Windows.
    void interrupt(int posixSignal = 2 /* SIGINT */);
    // Waits for it to end.
    ProgramRun wait();

private:
    bool started_ = false;
    bool waited_ = false;
    ProgramRun result_;
    std::intptr_t process_ = 0; // a pid, or a process HANDLE
    std::uint32_t id_ = 0;
};

} // namespace twinscope::fixtures
