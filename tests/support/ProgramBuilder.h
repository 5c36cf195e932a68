#pragma once

// Small programs for the tests that tell moved code from changed code: functions that call
// each other, load a variable and name strings, laid out one after another the way a linker
// does (16-byte aligned, breakpoint padding), with their strings in .rdata, their variables
// in .data and, on request, what real builds have besides: an exception table giving each
// function's range, imported functions called through their slots (the import section last
// or right after the code), uninitialised variables in .bss, relocated tables of function
// and string pointers, switch jump tables, an .eh_frame of one FDE per function and an image
// base of their own.

#include <optional>
#include <string>
#include <vector>

#include "support/PeBuilder.h"

namespace twinscope::fixtures {

// What an address-taking op names: `target` counts functions, strings, .data or .bss
// variables; the table of string pointers is one.
enum class Place { Function, String, Variable, Bss, StringTable, RvaTable };

struct Op {
    enum Kind {
        Raw,
        Call,
        LoadVariable,
        NameString,
        CallImport,
        JumpImport,
        LoadBss,        // like LoadVariable, of a .bss variable
        PushAddress,    // x86 push imm32 (relocated) / x64 lea rcx, [rip+rel32]
        MoveAddress,    // x86 mov eax, imm32 (relocated) / x64 lea rax, [rip+rel32]
        LoadTableEntry, // x86 mov eax, [abs32] (relocated) / x64 mov rax, [rip+rel32]: a string pointer
        Switch,         // an indirect jump through a jump table in .rdata to `cases`
    } kind = Raw;
    Bytes bytes{};  // Raw: the instruction's bytes
    int target = 0; // Call: function index; LoadVariable: variable index; NameString: string index;
                    // CallImport, JumpImport: imported function, counted over every DLL's
                    // functions in order; LoadBss: .bss variable; PushAddress, MoveAddress: what
                    // `place` counts; LoadTableEntry: entry of the string pointer table
    Place place = Place::Function; // PushAddress, MoveAddress
    std::int32_t offset = 0;       // PushAddress, MoveAddress: bytes past the start of the target
    std::vector<int> cases{};      // Switch: per case, the op of the same function it jumps to
                                   // (the op count for the ret)
};

struct ProgramFunction {
    std::string name; // exported under this name when not empty
    std::vector<Op> ops; // a ret follows
};

struct Program {
    bool pe64 = false;
    std::vector<ProgramFunction> functions;
    std::vector<std::string> strings; // one after another in .rdata, each with its zero
    int variables = 4;                // 4-byte variables in .data
    bool exceptionTable = false;      // PE32+ only: .pdata with each function's range
    std::optional<std::uint64_t> imageBase{}; // default: where an executable of its kind loads
    std::vector<ImportDll> imports{};         // their slots are what callImport() calls through
    std::vector<int> pointers{}; // functions whose addresses follow the strings in .rdata, relocated
    // Added since: each left at its default, the program's bytes are what they were without it.
    int bssVariables = 0;              // 4-byte variables in .bss, which has no raw data
    std::vector<int> stringPointers{}; // strings whose addresses make a table right after the
                                       // strings, relocated
    std::uint32_t stringPointersAlign = 16; // where that table starts: padding after the strings
    bool importsAfterCode = false; // the import section between .text and .rdata, not last
    bool ehFrame = false;          // .eh_frame as mingw-w64's gcc writes it: a CIE, an FDE per function
    // x86: base relocations for the absolute operands of nameString(), loadVariable() and the
    // import calls too, as a linker writes them (the later ops always have theirs).
    bool relocateCode = false;
    // Functions whose RVAs (4 bytes each, relative to the image, so no relocation names them)
    // make a table after the switch tables in .rdata, the way the Microsoft ABI's type and
    // exception data name code; a load configuration directory follows, as its linkers write one.
    std::vector<int> functionRvaTable{};
    // A COFF symbol table, as mingw-w64's ld keeps in builds it did not strip: each function by
    // its name (external) or as "fn<i>" (static, not exported), each variable of .data as
    // "var<i>".
    bool coffSymbols = false;
};

inline Op raw(Bytes b) { return {.kind = Op::Raw, .bytes = std::move(b)}; }
inline Op call(int function) { return {.kind = Op::Call, .target = function}; }
inline Op loadVariable(int variable) { return {.kind = Op::LoadVariable, .target = variable}; }
inline Op nameString(int string) { return {.kind = Op::NameString, .target = string}; }
inline Op callImport(int function) { return {.kind = Op::CallImport, .target = function}; }
// jmp [slot]: a function of this one op is an import stub, as MSVC's linker makes them.
inline Op jumpImport(int function) { return {.kind = Op::JumpImport, .target = function}; }
inline Op loadBss(int variable) { return {.kind = Op::LoadBss, .target = variable}; }
inline Op pushAddress(Place place, int target, std::int32_t offset = 0)
{
    return {.kind = Op::PushAddress, .target = target, .place = place, .offset = offset};
}
inline Op moveAddress(Place place, int target, std::int32_t offset = 0)
{
    return {.kind = Op::MoveAddress, .target = target, .place = place, .offset = offset};
}
// A function's address taken (a callback handed on): x86 push imm32, x64 lea rcx.
inline Op functionAddress(int function) { return pushAddress(Place::Function, function); }
inline Op stringTableAddress() { return pushAddress(Place::StringTable, 0); }
inline Op loadTableEntry(int entry) { return {.kind = Op::LoadTableEntry, .target = entry}; }
// x86: jmp dword ptr [eax*4+table], a table of relocated addresses; x64 as GCC writes it:
// lea rdx, [rip+table]; movsxd rax, dword ptr [rdx+rax*4]; add rax, rdx; jmp rax, a table of
// 32-bit distances from its start.
inline Op switchOn(std::vector<int> cases) { return {.kind = Op::Switch, .cases = std::move(cases)}; }

// Instructions for the tests' edits: mov eax, v and mov ecx, v (5 bytes each), and a store of 7
// bytes, long enough that the functions after the one it is put in move to the next 16 bytes.
inline Op movEax(std::uint8_t v) { return raw({0xB8, v, 0, 0, 0}); }
inline Op movEcx(std::uint8_t v) { return raw({0xB9, v, 0, 0, 0}); }
inline const Bytes kStore = {0xC7, 0x45, 0xF8, 0x78, 0x56, 0x34, 0x12}; // mov dword ptr [ebp-8], 12345678h

// RVAs of the sections as buildProgram() places them.
constexpr std::uint32_t kProgramTextRva = 0x1000;

struct BuiltProgram {
    Bytes bytes;
    std::vector<std::uint32_t> functionRvas; // where each function starts
    std::uint64_t imageBase = 0;
    std::vector<std::uint32_t> functionEnds{}; // one past each function's ret
    std::vector<std::uint32_t> stringRvas{};
    std::uint32_t stringPointersRva = 0; // the table of string pointers, if any
    std::uint32_t functionRvaTableRva = 0; // the table of function RVAs, if any
    std::uint32_t dataRva = 0, bssRva = 0, ehFrameRva = 0, importRva = 0; // 0: none
};

BuiltProgram buildProgram(const Program& program);

} // namespace twinscope::fixtures
