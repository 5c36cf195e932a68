/*
 * Keeps two opened releases with their comparison and finds files on disk for a pair on request. A
 * pair's paths are looked up again in each release's sorted entries, and an entry held in memory
 * is spooled to the private folder on its first use. The free functions decide from a path or a
 * dropped text whether releases are meant at all.
 */
#include "core/packages/ReleaseSession.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/pe/SystemFiles.h"

namespace twinscope::packages {

// Members are initialised in the order the class declares them: the folder first, since
// openRelease is given it, then both releases, then the comparison made from them. Destruction
// runs the other way, so the folder outlives the releases.
ReleaseSession::ReleaseSession(const std::string& first, const std::string& second,
                               const ReleaseOptions& options)
    : first_(openRelease(first, spool_)), second_(openRelease(second, spool_)),
      comparison_(compareReleases(first_, second_, options))
{
}

std::optional<std::string> ReleaseSession::onDisk(const std::string& path, Release& release)
{
    // The binary search needs the entries sorted by path with the same string order as this
    // comparison. Of several equal paths it lands on the first.
    const auto it =
        std::lower_bound(release.entries.begin(), release.entries.end(), path,
                         [](const ReleaseEntry& e, const std::string& p) { return e.path < p; });
    // (Entries of one path after the first are refused: the first is the one paired.)
    if (it == release.entries.end() || it->path != path || !it->readable())
        return std::nullopt;
    if (!it->file.empty())
        return it->file;
    if (!spool_.ok())
        return std::nullopt;
    // Held in memory: written out once, under a name of our own.
    std::string file;
    const sys::FileHandle fd = spool_.create(it->path, file);
    if (fd == sys::kNoFile)
        return std::nullopt;
    const bool written = writeAll(fd, it->held.data(), it->held.size());
    sys::closeFile(fd);
    if (!written)
        return std::nullopt;
    // The release is changed here, which is why it comes in non-const: a later call returns at the
    // check of it->file and writes nothing.
    it->file = file; // the next time, the file
    return file;
}

std::optional<std::pair<std::string, std::string>> ReleaseSession::pairFiles(std::size_t index)
{
    if (index >= comparison_.pairs.size())
        return std::nullopt;
    const PairVerdict& p = comparison_.pairs[index];
    if (p.first.empty() || p.second.empty())
        return std::nullopt;
    auto a = onDisk(p.first, first_), b = onDisk(p.second, second_);
    if (!a || !b)
        return std::nullopt;
    return std::pair{*a, *b};
}

bool looksLikeRelease(const std::string& path)
{
    std::error_code error;
    // With an error code the test does not throw: a path that does not exist counts as no folder
    // and is judged by its name.
    if (std::filesystem::is_directory(sys::pathOf(path), error))
        return true;
    std::string name = path;
    // The cast to unsigned char matters, because tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* ending :
         {".zip", ".tgz", ".tar", ".tar.gz", ".tar.xz", ".tar.bz2", ".tar.zst", ".txz", ".tbz2",
          ".nupkg", ".snupkg", ".whl", ".7z", ".jar", ".vsix", ".cab", ".cpio"}) {
        const std::string e = ending;
        // The name must be longer than the ending, so a file called just ".zip" is not taken for a
        // release by its name.
        if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0)
            return true;
    }
    return false;
}

std::optional<std::pair<std::string, std::string>> droppedReleases(const std::string& text)
{
    std::string lines = text;
    while (!lines.empty() && (lines.back() == '\n' || lines.back() == '\r'))
        lines.pop_back();
    const auto cut = lines.find('\n');
    // Exactly one line break must remain once the trailing ones are gone. "a.zip\r\nb.zip\r\n" is
    // first cut to "a.zip\r\nb.zip" and splits at 6; the '\r' left on the first path is dropped
    // below. One path or three give nothing.
    if (cut == std::string::npos || lines.find('\n', cut + 1) != std::string::npos)
        return std::nullopt;
    std::string first = lines.substr(0, cut), second = lines.substr(cut + 1);
    for (std::string* p : {&first, &second})
        if (!p->empty() && p->back() == '\r')
            p->pop_back();
    if (!looksLikeRelease(first) || !looksLikeRelease(second))
        return std::nullopt;
    return std::pair{first, second};
}

} // namespace twinscope::packages
