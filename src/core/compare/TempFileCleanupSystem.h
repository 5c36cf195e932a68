#pragma once

// What removing the registered temporary files needs of the system, in the form a signal
// handler (POSIX) or a console control handler (Windows) may call.
namespace twinscope::compare {

inline constexpr unsigned kMaxCleanupPath = 4096; // bytes of UTF-8, with the final zero

void removeFileAtOnce(const char* path) noexcept;
// The folder's files (it holds no folders), then the folder.
void removeFolderAtOnce(const char* path) noexcept;

} // namespace twinscope::compare
