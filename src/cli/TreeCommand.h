#pragma once

#include <iosfwd>
#include <string>

namespace twinscope::cli {

struct TreeOptions {
    std::string first, second; // folders or archives
    bool json = false;
    bool ignoreNoise = false;  // files that differ only in build noise count as the same
    bool onlyChanged = false;  // leave out what is the same
    std::string html;          // also a self-contained page of the table and each changed file's hunks
    unsigned threads = 2;
};

// `tree`: two releases (folders, or archives such as zip, tar.gz and the npm, NuGet and wheel
// packages made of them) compared file by file: a line per pair with its verdict, the PE files
// whose code or data changed first with their `changes` summary. Exit status 0 when everything
// is identical (or build noise only, with --ignore-noise), 1 when something differs, 2 when a
// release or one of its files cannot be read.
int runTree(const TreeOptions& options, std::ostream& out, std::ostream& err);

} // namespace twinscope::cli
