// One input as a program database: opened, its identity printed and its symbols read twice,
// each symbol checked against what the input could hold.
#include <cstring>
#include <span>
#include <string>
#include <variant>

#include "FuzzTargets.h"
#include "core/pe/PdbFile.h"

namespace twinscope::fuzz {

namespace {

using namespace twinscope::pe;

constexpr char kMagic[] = "Microsoft C/C++ MSF 7.00\r\n\x1a"
                          "DS\0\0";
constexpr std::size_t kSuperBlockSize = 56;
// The shortest record that yields a symbol: length and kind, the ten bytes of a data or public
// record's fields, one letter of name.
constexpr std::size_t kSmallestSymbolRecord = 4 + 10 + 1;
// What PdbSymbol::length promises of a data symbol's size.
constexpr std::uint32_t kLargestDataSize = 1u << 30;

bool same(const PdbSymbol& a, const PdbSymbol& b)
{
    return a.segment == b.segment && a.offset == b.offset && a.length == b.length &&
           a.function == b.function && a.fromPublics == b.fromPublics && a.name == b.name;
}

} // namespace

int pdbOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto bytes = FileBytes::fromMemory(std::span(data, size));
    auto opened = PdbFile::open(bytes);
    if (const auto* error = std::get_if<PdbError>(&opened)) {
        const bool magic = size >= kSuperBlockSize && std::memcmp(data, kMagic, 32) == 0;
        check(magic == (*error == PdbError::Malformed),
              "the superblock's magic and the error disagree");
        sink(pdbErrorText(*error));
        return 0;
    }
    const PdbFile& pdb = std::get<PdbFile>(opened);
    const std::string id = identityText(pdb.identity());
    check(id.size() >= 44 && id.front() == '{' && id.compare(37, 6, "} age ") == 0,
          "an identity is not printed as a GUID and an age");
    sink(id);

    sink(pdb.mapsAddresses() ? 1 : 0);
    bool truncated = false;
    const auto symbols = pdb.symbols(&truncated);
    check(symbols.size() <= kMaxPdbSymbols, "more symbols than the cap");
    // Every stream is read at most once and together they are no larger than the file, so
    // neither the symbols nor their names can outgrow the input.
    check(symbols.size() <= size / kSmallestSymbolRecord, "more symbols than the input holds");
    std::size_t nameBytes = 0;
    for (const PdbSymbol& s : symbols) {
        check(!s.name.empty() && s.name.find('\0') == std::string::npos,
              "a name is empty or holds a NUL");
        check(s.segment != 0, "a symbol in segment 0");
        check(!s.fromPublics || s.length == 0, "a public symbol with a length");
        check(s.function || s.length <= kLargestDataSize, "data larger than the cap");
        nameBytes += s.name.size();
    }
    check(nameBytes <= size, "the names are longer than the input");
    sink(nameBytes);

    // Reading again from the same open database reads the same.
    bool again = !truncated;
    const auto second = pdb.symbols(&again);
    check(again == truncated && second.size() == symbols.size(), "a second read differs");
    for (std::size_t i = 0; i < symbols.size(); ++i)
        check(same(symbols[i], second[i]), "a second read differs");
    return 0;
}

} // namespace twinscope::fuzz
