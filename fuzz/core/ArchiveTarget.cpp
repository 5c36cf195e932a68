// One input as a release archive: listed through libarchive with a private folder of its own,
// each entry checked against what the listing promises (a safe path or a problem, bytes held
// or spooled inside the private folder, sizes that match, the unpacking budget kept), and the
// release compared with itself, which lists every entry on both sides and finds nothing changed.
#include <cstdio>
#include <filesystem>
#include <string>

#include "FuzzTargets.h"
#include "core/packages/ReleaseCompare.h"
#include "core/packages/ReleaseEntries.h"

namespace twinscope::fuzz {

int archiveOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace fs = std::filesystem;
    using namespace twinscope::packages;

    const std::string input = scratchFolder() + "/release";
    {
        std::FILE* f = std::fopen(input.c_str(), "wb");
        check(f != nullptr, "cannot write the input");
        check(size == 0 || std::fwrite(data, 1, size, f) == size, "cannot write the input");
        std::fclose(f);
    }
    std::string folder;
    {
        PrivateFolder spool;
        check(spool.ok(), "no private folder");
        folder = spool.path();
        const Release r = openRelease(input, spool);
        check(r.archive, "a file not opened as an archive");
        check(r.entries.size() <= kMaxEntries, "more entries than the cap");
        std::uint64_t unpacked = 0;
        for (std::size_t i = 0; i < r.entries.size(); ++i) {
            const ReleaseEntry& e = r.entries[i];
            check(i == 0 || r.entries[i - 1].path <= e.path, "entries out of order");
            check(!e.path.empty() && e.path.size() <= kMaxEntryPathBytes,
                  "a path empty or longer than the cap");
            if (!e.readable()) {
                check(e.held.empty() && e.file.empty(),
                      "bytes kept of an entry that cannot be read");
                continue;
            }
            check(safeEntryPath(e.path) == e.path, "a readable entry's path is not safe");
            if (e.file.empty()) {
                check(e.held.size() == e.size, "held bytes and size differ");
            } else {
                check(e.held.empty(), "an entry both held and spooled");
                check(fs::path(e.file).parent_path() == fs::path(folder),
                      "a file spooled outside the private folder");
                std::error_code ec;
                check(fs::file_size(e.file, ec) == e.size && !ec,
                      "a spooled file's size and the entry's differ");
            }
            unpacked += e.size;
        }
        check(unpacked <= unpackBudget(size), "more unpacked than the budget");
        sink(unpacked);

        ReleaseOptions one;
        one.threads = 1;
        const ReleaseComparison same = compareReleases(r, r, one);
        std::size_t firsts = 0, seconds = 0;
        for (const PairVerdict& p : same.pairs) {
            check(p.verdict == Verdict::Identical || p.verdict == Verdict::Unreadable,
                  "a release differs from itself");
            firsts += !p.first.empty();
            seconds += !p.second.empty();
        }
        check(firsts == r.entries.size() && seconds == r.entries.size(),
              "an entry missing from the comparison");
    }
    check(!fs::exists(folder), "the private folder outlived its owner");
    return 0;
}

} // namespace twinscope::fuzz
