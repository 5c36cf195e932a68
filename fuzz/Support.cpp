/*
 * Gives the fuzz targets their failure exit, a place to use up results, and a scratch folder. The
 * folder's path is kept in one static string, empty until the first request makes the folder, and
 * the exit handler reads the same string.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

#include "FuzzTargets.h"

namespace twinscope::fuzz {

void check(bool ok, const char* what)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

void sink(std::size_t amount)
{
    static volatile std::size_t total = 0;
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
    // With an error code, a failed removal is ignored instead of throwing during exit.
    std::error_code ec;
    std::filesystem::remove_all(scratchPath(), ec);
}

} // namespace

const std::string& scratchFolder()
{
    std::string& path = scratchPath();
    if (path.empty()) {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "twinscope-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("twinscope fuzz: cannot make a scratch folder");
            std::abort();
        }
        path = pattern;
        // Registered after the static path was constructed, so the handler runs before that string
        // is destroyed.
        std::atexit(removeScratch);
    }
    return path;
}

} // namespace twinscope::fuzz
