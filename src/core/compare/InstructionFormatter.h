#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/pe/Types.h"

namespace twinscope::pe {
class FileBytes;
}

namespace twinscope::compare {

// One side's decoder state: where the next instruction starts in the side's bytes, the
// address shown for it, and the architecture it is decoded for. Consecutive formatting calls
// on one record walk forward through the code.
struct DecoderRecord {
    std::span<const std::uint8_t> file; // the side's whole file
    std::uint64_t eip = 0;              // position in `file` of the next byte to decode
    std::uint64_t virtualAddr = 0;      // address shown for that byte
    pe::Arch archi = pe::Arch::Pe32;
    // Where `file` is a file's lazily read range (FileBytes::lazyBytes), the file: the bytes of
    // each instruction are read before it is decoded.
    const pe::FileBytes* source = nullptr;
};

// One listing entry.
struct FormattedInstruction {
    std::uint8_t length = 0; // bytes consumed
    std::string address;     // 16 hex digits and ":", or 8 digits for an undecodable byte
    std::string bytes;       // the consumed bytes, two hex digits each
    std::string text;        // the instruction text
    // The address a branch or call goes to, or a memory operand names outright (x64's
    // RIP-relative, x86's absolute): what a name beside the instruction is looked up by.
    std::optional<std::uint64_t> target{};

    friend bool operator==(const FormattedInstruction&, const FormattedInstruction&) = default;
};

// The same texts in buffers of their own, for callers that format very many instructions
// and keep only what they copy out (no allocation per instruction).
struct InstructionText {
    InstructionText() = default;
    InstructionText(const InstructionText&) = delete; // the views point into this very object
    InstructionText& operator=(const InstructionText&) = delete;

    std::uint8_t length = 0;
    std::string_view address, bytes, text; // into the buffers below
    std::optional<std::uint64_t> target;   // as FormattedInstruction's
    char addressBuffer[20];
    char bytesBuffer[32];
    char textBuffer[256];
};

// Text shown for bytes that are no valid instruction.
inline constexpr const char* kUndecodableText = "???";

// The disassembler behind the listings: x86 and x86-64 decoding and an Intel-syntax listing
// with hex numbers ending in "h" and branch targets as absolute addresses.
class InstructionFormatter {
public:
    InstructionFormatter();
    ~InstructionFormatter();
    InstructionFormatter(const InstructionFormatter&) = delete;
    InstructionFormatter& operator=(const InstructionFormatter&) = delete;

    // Decodes without moving the record: the instruction's length, -1 for bytes that are no
    // valid instruction (an instruction cut off by the end of the file among them), 0 only
    // at the end of the file. Never reads past the end of the file.
    int disasm(const DecoderRecord& record) const;

    // Decodes and formats one instruction at the record's position and advances the record by
    // the bytes consumed; nothing when disasm() gives 0.
    std::optional<FormattedInstruction> formatInstruction(DecoderRecord& record) const;
    // The same into `out`; false when disasm() gives 0.
    bool formatInstruction(DecoderRecord& record, InstructionText& out) const;

    // "Zydis 4.0.0": the library's name and the version it reports at run time.
    static std::string libraryVersion();

    struct Impl; // the Zydis objects, defined where Zydis is included

private:
    friend class CachedFormatter;
    std::unique_ptr<Impl> impl_;
};

} // namespace twinscope::compare
