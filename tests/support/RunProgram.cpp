/*
 * Runs other programs for the tests, with one implementation for Windows and one for POSIX.
 * runProgram() waits for the program and returns its output and how it ended, while StartedProgram
 * leaves it running so that a test can poll, interrupt or wait for it. A StartedProgram notes in
 * waited_ that the result was collected, which keeps wait() repeatable and tells the destructor
 * whether there is still something to kill. TemporaryFolderSet redirects the temporary folder for
 * as long as it lives, and splitArguments() turns one line into an argument list.
 */
#include "support/RunProgram.h"

#include <cerrno>
#include <cstdlib>
#include <thread>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace twinscope::fixtures {

namespace {

#ifdef _WIN32
constexpr const char* kTemporaryFolderVariable = "TMP";
#else
constexpr const char* kTemporaryFolderVariable = "TMPDIR";
#endif

} // namespace

// Changes the environment of the whole process, so programs started during its lifetime inherit
// the folder. Nested sets must be undone in reverse order, as scopes do.
TemporaryFolderSet::TemporaryFolderSet(const std::string& folder)
{
    // The old value is copied before the variable is changed, since getenv()'s pointer may not
    // outlive that. had_ tells a variable that was empty from one that was not set.
    if (const char* before = std::getenv(kTemporaryFolderVariable)) {
        had_ = true;
        before_ = before;
    }
#ifdef _WIN32
    _putenv_s(kTemporaryFolderVariable, folder.c_str());
#else
    ::setenv(kTemporaryFolderVariable, folder.c_str(), 1);
#endif
}

TemporaryFolderSet::~TemporaryFolderSet()
{
#ifdef _WIN32
    // On Windows, setting a variable to an empty string removes it, which restores the unset
    // state.
    _putenv_s(kTemporaryFolderVariable, had_ ? before_.c_str() : "");
#else
    if (had_)
        ::setenv(kTemporaryFolderVariable, before_.c_str(), 1);
    else
        ::unsetenv(kTemporaryFolderVariable);
#endif
}

// Splits at spaces outside single quotes. Quotes may open inside a word and are dropped: a'b c'd
// gives the one argument "ab cd". Double quotes, backslashes and tabs are ordinary characters, and
// an unclosed quote runs to the end of the line.
std::vector<std::string> splitArguments(const std::string& line)
{
    std::vector<std::string> out;
    std::string word;
    // inWord is kept apart from `word` being empty so that '' yields an empty argument while a run
    // of spaces yields nothing.
    bool inWord = false, quoted = false;
    for (const char c : line) {
        if (c == '\'') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord)
                out.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    // The last word has no space after it to end it.
    if (inWord)
        out.push_back(word);
    return out;
}

#ifdef _WIN32

namespace {

std::wstring wide(const std::string& utf8)
{
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    // Otherwise the first call measures and the second converts, and no terminator is counted.
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

// One argument as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& argument)
{
    // Backslashes are literal unless a double quote follows them, so such an argument can go
    // unquoted. An empty one needs its quotes, or it would vanish from the line.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (const wchar_t c : argument) {
        // Backslashes are held back until the next character shows whether they need escaping.
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Before a quote the backslashes are doubled and one more escapes the quote: one backslash
        // and a quote become three backslashes and a quote. Before other characters they stay as
        // they are.
        out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        out.push_back(c);
    }
    // The closing quote follows, so trailing backslashes are doubled to keep them from escaping
    // it.
    out.append(2 * slashes, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring commandLine(const std::string& program, const std::vector<std::string>& arguments)
{
    std::wstring line = quoted(wide(program));
    for (const std::string& a : arguments)
        line += L" " + quoted(wide(a));
    return line;
}

// Reads until the last write handle of the pipe is closed, which makes ReadFile fail, then closes
// the handle it was given.
void drain(HANDLE from, std::string& into)
{
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0)
        into.append(buffer, got);
    CloseHandle(from);
}

} // namespace

// When a pipe or the process cannot be created, returns the ProgramRun as it was constructed.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& folder)
{
    ProgramRun run;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0))
        return run;
    if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        CloseHandle(outRead);
        CloseHandle(outWrite);
        return run;
    }
    // The child should inherit the write ends alone; the read ends stay with this process.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = outWrite;
    start.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write to its command line, so it gets a mutable buffer. With no
    // application name passed, the first word of the line names the program.
    std::wstring line = commandLine(program, arguments);
    const std::wstring where = wide(folder);
    const bool ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   folder.empty() ? nullptr : where.c_str(), &start, &process);
    // Closed whether or not the start succeeded: while this process held a write end, drain()
    // would not see the end of the output.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!ok) {
        CloseHandle(outRead);
        CloseHandle(errRead);
        return run;
    }
    // Both pipes are read at once. Reading one after the other could hang, with the program
    // blocked on a full stderr pipe while this side waits for stdout to end.
    std::thread errors([&] { drain(errRead, run.err); });
    drain(outRead, run.out);
    errors.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
    run.status = static_cast<int>(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return run;
}

StartedProgram::StartedProgram(const std::string& program, const std::vector<std::string>& arguments,
                               const std::string& folder)
{
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    std::wstring line = commandLine(program, arguments);
    const std::wstring where = wide(folder);
    // A console of its own, which Ctrl+C can be sent to alone (a test runs with no console
    // of its own, or one it shares with whoever started it); Ctrl+C not ignored, whatever this
    // process does with it.
    SetConsoleCtrlHandler(nullptr, FALSE);
    started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                              folder.empty() ? nullptr : where.c_str(), &start, &process);
    // The process handle is kept for waiting and killing, the id for joining its console.
    if (started_) {
        CloseHandle(process.hThread);
        process_ = reinterpret_cast<std::intptr_t>(process.hProcess);
        id_ = process.dwProcessId;
    }
}

StartedProgram::~StartedProgram()
{
    if (!started_)
        return;
    // Kills a program whose result was not collected and waits until it is gone, so it does not
    // outlive the object.
    if (!waited_) {
        TerminateProcess(reinterpret_cast<HANDLE>(process_), 1);
        WaitForSingleObject(reinterpret_cast<HANDLE>(process_), INFINITE);
    }
    CloseHandle(reinterpret_cast<HANDLE>(process_));
}

bool StartedProgram::ended()
{
    // A wait of zero milliseconds is a poll. It leaves waited_ alone, so wait() still fetches the
    // exit code afterwards.
    return started_ && WaitForSingleObject(reinterpret_cast<HANDLE>(process_), 0) == WAIT_OBJECT_0;
}

namespace {

// While this process is on another's console to press Ctrl+C there, the event reaches it too:
// passed over here, however late it comes.
BOOL WINAPI passOverCtrlC(DWORD event) { return event == CTRL_C_EVENT ? TRUE : FALSE; }

} // namespace

// The signal number is ignored here: whatever is asked for, the program gets Ctrl+C.
void StartedProgram::interrupt(int)
{
    if (!started_)
        return;
    // Ctrl+C on the program's console, as a user at it would press it: this process joins
    // that console for the moment, then goes back to its own (if it had one).
    static const bool passing = SetConsoleCtrlHandler(passOverCtrlC, TRUE);
    (void)passing;
    // A process can be attached to one console at a time, so it has to leave its own before
    // joining another.
    FreeConsole();
    if (AttachConsole(id_)) {
        // Group 0 means every process on that console, this one included, hence the handler above.
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        FreeConsole();
    }
    AttachConsole(ATTACH_PARENT_PROCESS);
}

ProgramRun StartedProgram::wait()
{
    // The exit code is fetched once and kept, so later calls return the same result at once.
    if (started_ && !waited_) {
        WaitForSingleObject(reinterpret_cast<HANDLE>(process_), INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(reinterpret_cast<HANDLE>(process_), &code);
        result_.status = static_cast<int>(code);
        waited_ = true;
    }
    return result_;
}

#else

namespace {

// The pointers refer to the caller's strings, which must live until execv(). The list ends with a
// null pointer, as execv() requires.
std::vector<char*> argv(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> out{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Reads to the end of the pipe, retrying when a signal interrupts the read, and closes the
// descriptor it was given.
void drain(int from, std::string& into)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n > 0)
            into.append(buffer, std::size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(from);
}

// Sets either the exit status or the signal that ended the program, and leaves the other field as
// it was.
void statusInto(int status, ProgramRun& run)
{
    if (WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
}

} // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& folder)
{
    ProgramRun run;
    int out[2], err[2];
    // The close-on-exec flag drops the child's original pipe descriptors at execv(); the copies
    // that dup2() makes for stdout and stderr do not carry it.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return run;
    // Built before fork(), so the child does not have to allocate memory between fork() and
    // execv().
    std::vector<char*> args = argv(program, arguments);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // A relative program path is resolved after this change of folder. Failing to enter the
        // folder or to run the program shows up as exit status 127, not as a failed start.
        if (!folder.empty() && ::chdir(folder.c_str()) != 0)
            ::_exit(127);
        ::execv(program.c_str(), args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (child < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return run;
    }
    // Drained on two threads so that a full stderr pipe cannot block the program while stdout is
    // being read.
    std::thread errors([&] { drain(err[0], run.err); });
    drain(out[0], run.out);
    errors.join();
    int status = 0;
    // Retried when a signal interrupts the wait; otherwise `status` would be read before the child
    // had ended.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    statusInto(status, run);
    return run;
}

StartedProgram::StartedProgram(const std::string& program, const std::vector<std::string>& arguments,
                               const std::string& folder)
{
    std::vector<char*> args = argv(program, arguments);
    const pid_t child = ::fork();
    // Ignored signals stay ignored across execv(), which would make interrupt() have no effect.
    // The output goes to /dev/null, as nothing here reads it.
    if (child == 0) {
        // The test may have been started with these ignored.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0)
            ::_exit(127);
        ::execv(program.c_str(), args.data());
        ::_exit(127);
    }
    // True once the fork succeeded, even if execv() then fails; that is seen later as exit status
    // 127.
    started_ = child > 0;
    process_ = child;
}

StartedProgram::~StartedProgram()
{
    if (started_ && !waited_) {
        ::kill(pid_t(process_), SIGKILL);
        // Collects the killed child, which would otherwise remain as a zombie.
        wait();
    }
}

bool StartedProgram::ended()
{
    if (!started_ || waited_)
        return waited_;
    int status = 0;
    // WNOHANG makes this a poll: waitpid() returns 0 while the child is running.
    if (::waitpid(pid_t(process_), &status, WNOHANG) != pid_t(process_))
        return false;
    // A child can be reaped once, so the status is stored here for wait() to return later.
    statusInto(status, result_);
    waited_ = true;
    return true;
}

void StartedProgram::interrupt(int posixSignal)
{
    // After reaping, the process id may belong to another process, so no signal is sent then.
    if (started_ && !waited_)
        ::kill(pid_t(process_), posixSignal);
}

ProgramRun StartedProgram::wait()
{
    // Skipped when ended() has already reaped the child; the stored result is returned.
    if (started_ && !waited_) {
        int status = 0;
        while (::waitpid(pid_t(process_), &status, 0) < 0 && errno == EINTR) {
        }
        statusInto(status, result_);
        waited_ = true;
    }
    return result_;
}

#endif

} // namespace twinscope::fixtures
