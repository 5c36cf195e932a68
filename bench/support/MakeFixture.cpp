// twinscope-make-fixture [--sample32 | --sample64] FILE
// Writes the 256 MiB benchmark fixture to FILE, or with --sample32 / --sample64 a small PE32
// or PE32+ file with imports by name, by ordinal and bound, and exports, for trying the tools.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "BigFixture.h"

namespace {

twinscope::fixtures::Bytes sample(bool pe64)
{
    using namespace twinscope::fixtures;
    PeBuilder b(pe64);
    b.addSection({.name = ".text", .data = Bytes{0x55, 0x8B, 0xEC, 0x33, 0xC0, 0x5D, 0xC3},
                  .characteristics = 0x60000020});
    b.addSection({.name = ".data", .data = Bytes(0x40, 0x11), .characteristics = 0xC0000040});
    b.imports({{"kernel32.dll", {{"ExitProcess", 0x120}, {"GetTickCount", 0x1F5}}},
               {"ws2_32.dll", {{"", 0, 0x10}, {"", 0, 0x73}}},
               {"bound.dll", {{"BoundFunction", 1}}, true}});
    b.exports({"sample.dll", 1, {{"SampleEntry", 0x1000}, {"SampleHelper", 0x1004}}});
    return b.build();
}

} // namespace

int main(int argc, char** argv)
{
    const bool small = argc == 3 && (!std::strcmp(argv[1], "--sample32") || !std::strcmp(argv[1], "--sample64"));
    if (argc != 2 && !small) {
        std::fprintf(stderr, "usage: %s [--sample32 | --sample64] FILE\n", argv[0]);
        return 2;
    }
    const auto bytes = small ? sample(!std::strcmp(argv[1], "--sample64")) : twinscope::bench::bigFixture();
    std::ofstream out(argv[argc - 1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
}
