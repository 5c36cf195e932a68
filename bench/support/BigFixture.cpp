/*
 * Builds a 64-bit PE file in memory from fixed counts and a fixed seed, so that only exportShift
 * varies between calls. The import and export lists and the code bytes are generated first; one
 * PeBuilder then joins them, and the result is brought to its exact size.
 */
#include "BigFixture.h"

#include <cstdio>

namespace twinscope::bench {

fixtures::Bytes bigFixture(std::uint32_t exportShift)
{
    using namespace fixtures;
    constexpr std::size_t kTotal = std::size_t{256} << 20;
    constexpr int kDlls = 100;
    constexpr int kImports = 5000;
    constexpr int kExports = 50000;

    std::vector<ImportDll> dlls;
    for (int d = 0; d < kDlls; ++d) {
        ImportDll dll;
        char name[32];
        std::snprintf(name, sizeof name, "library%03d.dll", d);
        dll.name = name;
        for (int f = 0; f < kImports / kDlls; ++f) {
            char fn[48];
            std::snprintf(fn, sizeof fn, "ImportedFunction_%03d_%04d", d, f);
            dll.functions.push_back({fn, static_cast<std::uint16_t>(f)});
        }
        dlls.push_back(std::move(dll));
    }

    ExportSpec exports;
    exports.dllName = "big.dll";
    for (int e = 0; e < kExports; ++e) {
        char fn[64];
        std::snprintf(fn, sizeof fn, "?ExportedMethod%05d@Widget@@QEAAHH@Z", e);
        // Entries lie 16 bytes apart, so a shift of 16 puts export 0 at 0x1010, where export 1
        // was.
        exports.functions.push_back({fn,
                                     0x1000u + exportShift + 16u * static_cast<std::uint32_t>(e),
                                     static_cast<std::uint16_t>(e)});
    }

    // Code fills what the tables leave of the 256 MiB.
    Bytes code(kTotal - (4u << 20));
    std::uint32_t x = 0x12345678;
    // Sets one byte in four; the others stay zero.
    for (std::size_t i = 0; i < code.size(); i += 4) {
        x = x * 1664525u + 1013904223u;
        code[i] = static_cast<std::uint8_t>(x >> 24);
    }

    PeBuilder b(true);
    b.addSection({.name = ".text", .data = std::move(code), .characteristics = 0x60000020});
    b.imports(std::move(dlls)).exports(std::move(exports));
    Bytes out = b.build();
    // resize would also cut, so headers and tables must fit in the 4 MiB the code leaves.
    out.resize(kTotal, 0); // pad to exactly 256 MiB as overlay
    return out;
}

} // namespace twinscope::bench
