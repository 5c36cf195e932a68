/*
 * Gives the fuzz targets a check that aborts on failure, a sink for computed values, and one
 * scratch folder per process, made on first use and removed at normal exit.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

#include "FuzzTargets.h"
#include "core/pe/SystemFiles.h"

namespace twinscope::fuzz {

void check(bool ok, const char* what)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    // Abort skips atexit handlers, so a failed check leaves the scratch folder on disk.
    std::abort();
}

void sink(std::size_t amount)
{
    static volatile std::size_t total = 0;
    // The volatile write keeps the compiler from dropping the work that produced amount.
    total = total + amount;
}

namespace {

std::string& scratchPath()
{
    static std::string path;
    return path;
}

void removeScratch()
{
    std::error_code ec;
    std::filesystem::remove_all(scratchPath(), ec);
}

} // namespace

const std::string& scratchFolder()
{
    std::string& path = scratchPath();
    if (path.empty()) {
#ifdef _WIN32
        path = sys::makePrivateFolder("twinscope-fuzz-");
        if (path.empty()) {
            std::perror("twinscope fuzz: cannot make a scratch folder");
            std::abort();
        }
#else
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "twinscope-fuzz-XXXXXX").string();
        // mkdtemp rewrites the X's in place, so pattern then names the real folder.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("twinscope fuzz: cannot make a scratch folder");
            std::abort();
        }
        path = pattern;
#endif
        // Registered after scratchPath() has built its static string, so the removal runs before
        // that string is destroyed.
        std::atexit(removeScratch);
    }
    return path;
}

} // namespace twinscope::fuzz
