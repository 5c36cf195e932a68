#pragma once

namespace twinscope::compare {

// Temporary files that hold a report in the making are removed when the program is stopped
// by SIGINT, SIGTERM or SIGHUP, so that no hidden half report stays beside its target. The
// program then ends as the signal would have ended it.
void removeTempFilesOnSignals();

// Kept while a temporary file exists (AtomicFile): a handle to its slot, -1 when there was no
// slot free (the file is then only removed by its owner).
int registerTempFile(const char* path) noexcept;
void unregisterTempFile(int slot) noexcept;

// Removes every registered temporary file now. Safe inside a signal handler.
void removeRegisteredTempFiles() noexcept;

} // namespace twinscope::compare
