// Writes two builds of one large synthetic program: FIRST, and SECOND with one instruction
// inserted in a function in the middle, so that all code after it moves. Functions call each
// other, load variables and name strings, as compiled code does.
//   twinscope-make-program-pair FIRST SECOND [MEGABYTES] [--pe32]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "support/ProgramBuilder.h"

using namespace twinscope::fixtures;

namespace {

// Real instructions of both architectures, for the bodies.
const Bytes kBodies[] = {
    {0x89, 0xC8},                   // mov eax, ecx
    {0x01, 0xD0},                   // add eax, edx
    {0x83, 0xC0, 0x07},             // add eax, 7
    {0x31, 0xD2},                   // xor edx, edx
    {0x8B, 0x45, 0x08},             // mov eax, [ebp+8] / [rbp+8]
    {0x69, 0xC0, 0x35, 0x01, 0x00, 0x00}, // imul eax, eax, 135h
    {0x39, 0xC8},                   // cmp eax, ecx
    {0x74, 0x02},                   // jz +2
    {0xC1, 0xE0, 0x03},             // shl eax, 3
    {0xB9, 0x10, 0x00, 0x00, 0x00}, // mov ecx, 10h
};

bool write(const char* path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FIRST SECOND [MEGABYTES] [--pe32]\n", argv[0]);
        return 2;
    }
    const std::size_t megabytes = argc > 3 && argv[3][0] != '-' ? std::strtoul(argv[3], nullptr, 10) : 50;
    Program p;
    p.pe64 = !(argc > 3 && !std::strcmp(argv[argc - 1], "--pe32"));
    p.variables = 4096;
    for (int i = 0; i < 4096; ++i)
        p.strings.push_back("message number " + std::to_string(i));
    // About 182 bytes of code per function, with the padding between them.
    const std::size_t functions = megabytes * 1024 * 1024 / 182;
    std::mt19937 random(12345);
    for (std::size_t f = 0; f < functions; ++f) {
        ProgramFunction fn;
        for (int k = 0; k < 40; ++k) {
            const unsigned pick = random() % 16;
            if (pick < 10)
                fn.ops.push_back(raw(kBodies[pick]));
            else if (pick < 12)
                fn.ops.push_back(call(static_cast<int>(random() % functions)));
            else if (pick < 14)
                fn.ops.push_back(loadVariable(static_cast<int>(random() % 4096)));
            else
                fn.ops.push_back(nameString(static_cast<int>(random() % 4096)));
        }
        p.functions.push_back(std::move(fn));
    }
    if (!write(argv[1], buildProgram(p).bytes))
        return 1;
    auto& middle = p.functions[functions / 2].ops;
    // Three stores: 21 bytes, so that every later function moves to another 16-byte boundary.
    for (int k = 0; k < 3; ++k)
        middle.insert(middle.begin() + 5, raw({0xC7, 0x45, 0xF8, 0x78, 0x56, 0x34, 0x12}));
    return write(argv[2], buildProgram(p).bytes) ? 0 : 1;
}
