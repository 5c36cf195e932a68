#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

namespace twinscope::compare {

// Temporary files that hold a report in the making are removed when the program is stopped
// by SIGINT, SIGTERM or SIGHUP (on Windows: Ctrl+C, Ctrl+Break, or its console closing), so
// that no hidden half report stays beside its target. The program then ends as the signal
// would have ended it.
void removeTempFilesOnSignals();

// Kept while a temporary file exists (AtomicFile): a handle to its slot, -1 when there was no
// slot free (the file is then only removed by its owner).
int registerTempFile(const char* path) noexcept;
void unregisterTempFile(int slot) noexcept;

// A private folder of files (no folders in it): on those signals its files, and then the
// folder, are removed too. A handle to its slot, -1 when there was none free.
int registerTempFolder(const char* path) noexcept;
void unregisterTempFolder(int slot) noexcept;

// Removes every registered temporary file (and folder) now. Safe inside a signal handler.
void removeRegisteredTempFiles() noexcept;

// Holds SIGINT, SIGTERM and SIGHUP back on this thread while it lives (on Windows, where the
// handler runs on a thread of its own, keeps it waiting), so that a temporary file is never
// created nor removed without its registration changing along with it.
class TerminatingSignalsHeld {
public:
    TerminatingSignalsHeld() noexcept;
    ~TerminatingSignalsHeld();
    TerminatingSignalsHeld(const TerminatingSignalsHeld&) = delete;
    TerminatingSignalsHeld& operator=(const TerminatingSignalsHeld&) = delete;

private:
#ifndef _WIN32
    sigset_t before_; // the thread's signal mask as it was
#endif
};

} // namespace twinscope::compare
