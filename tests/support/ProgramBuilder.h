#pragma once

// Small programs for the tests that tell moved code from changed code: functions that call
// each other, load a variable and name strings, laid out one after another the way a linker
// does (16-byte aligned, breakpoint padding), with their strings in .rdata, their variables
// in .data and, on request, an exception table giving each function's range, imported
// functions called through their slots, a relocated table of function pointers and an image
// base of their own.

#include <optional>
#include <string>
#include <vector>

#include "support/PeBuilder.h"

namespace twinscope::fixtures {

struct Op {
    enum Kind { Raw, Call, LoadVariable, NameString, CallImport, JumpImport } kind = Raw;
    Bytes bytes;    // Raw: the instruction's bytes
    int target = 0; // Call: function index; LoadVariable: variable index; NameString: string index;
                    // CallImport, JumpImport: imported function, counted over every DLL's
                    // functions in order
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
};

inline Op raw(Bytes b) { return {Op::Raw, std::move(b), 0}; }
inline Op call(int function) { return {Op::Call, {}, function}; }
inline Op loadVariable(int variable) { return {Op::LoadVariable, {}, variable}; }
inline Op nameString(int string) { return {Op::NameString, {}, string}; }
inline Op callImport(int function) { return {Op::CallImport, {}, function}; }
// jmp [slot]: a function of this one op is an import stub, as MSVC's linker makes them.
inline Op jumpImport(int function) { return {Op::JumpImport, {}, function}; }

// RVAs of the sections as buildProgram() places them.
constexpr std::uint32_t kProgramTextRva = 0x1000;

struct BuiltProgram {
    Bytes bytes;
    std::vector<std::uint32_t> functionRvas; // where each function starts
    std::uint64_t imageBase = 0;
};

BuiltProgram buildProgram(const Program& program);

} // namespace twinscope::fixtures
