#pragma once

#include <iosfwd>

#include "cli/CompareCommands.h"

namespace twinscope::cli {

struct MapOptions : CompareOptions {
    bool json = false;
};

// `map`: every difference region of the two files at once, with offsets, length, section,
// meaning and whether it is build noise. Exit status as diff(1).
int runMap(const MapOptions& options, std::ostream& out, std::ostream& err);

} // namespace twinscope::cli
