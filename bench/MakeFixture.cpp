// twinscope-make-fixture FILE: writes the 256 MiB benchmark fixture to FILE.
#include <cstdio>
#include <fstream>

#include "BigFixture.h"

// Builds the whole image in memory, then writes it in one call over anything already in FILE;
// exits 2 on wrong usage, 1 on stream failure.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const auto bytes = twinscope::bench::bigFixture();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
}
