// The instruction formatter over arbitrary bytes: a linear walk, as a listing makes it, with
// every length checked against the decoder's own, the two ways of formatting checked against
// each other, and the report's cached formatter checked against both.
//
// Input: [0] bit 0: 64-bit code; [1..8] the address shown for the first byte; then the code.
#include <Zydis/Zydis.h>

#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "FuzzTargets.h"
#include "core/compare/CachedFormatter.h"
#include "core/compare/InstructionFormatter.h"

namespace twinscope::fuzz {

namespace {

using namespace twinscope::compare;

constexpr std::size_t kHeader = 9;
constexpr int kMaxInstructions = 8192;

// The decoder as Zydis itself is set up for each architecture, independently of the formatter.
struct ReferenceDecoders {
    ZydisDecoder x86{}, x64{};
    ReferenceDecoders()
    {
        ZydisDecoderInit(&x86, ZYDIS_MACHINE_MODE_LONG_COMPAT_32, ZYDIS_STACK_WIDTH_32);
        ZydisDecoderInit(&x64, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    }
};

// The bytes a listing row consumes where the reference decoder sees no valid instruction.
std::size_t undecodableLength(std::span<const std::uint8_t> rest, ZyanStatus status)
{
    return status != ZYDIS_STATUS_NO_MORE_DATA && rest[0] == 0xFF && rest.size() >= 2 ? 2 : 1;
}

std::string hexBytes(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

} // namespace

int formatterOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < kHeader)
        return 0;
    static const InstructionFormatter formatter;
    static const ReferenceDecoders reference;

    const pe::Arch arch = (data[0] & 1) ? pe::Arch::Pe32Plus : pe::Arch::Pe32;
    std::uint64_t address = 0;
    std::memcpy(&address, data + 1, sizeof address);
    const std::span<const std::uint8_t> code(data + kHeader, size - kHeader);
    const ZydisDecoder& decoder = arch == pe::Arch::Pe32Plus ? reference.x64 : reference.x86;

    DecoderRecord record{code, 0, address, arch};
    CachedFormatter cached(formatter, code, arch);
    InstructionText text;
    InstructionText cachedText;
    for (int n = 0; n < kMaxInstructions; ++n) {
        const std::uint64_t eip = record.eip;
        const int length = formatter.disasm(record);
        if (eip >= code.size()) {
            check(length == 0, "no end of code at the end of the file");
            check(cached.step(eip).length == 0, "the cached formatter runs past the end");
            break;
        }
        const auto rest = code.subspan(eip);
        ZydisDecodedInstruction insn;
        ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
        const ZyanStatus status = ZydisDecoderDecodeFull(&decoder, rest.data(), rest.size(), &insn, operands);
        const std::size_t consumed =
            ZYAN_SUCCESS(status) ? insn.length : undecodableLength(rest, status);
        check(length == (ZYAN_SUCCESS(status) ? int(insn.length) : -1),
              "the formatter's length is not the decoder's");

        DecoderRecord copy = record;
        const std::optional<FormattedInstruction> formatted = formatter.formatInstruction(copy);
        check(formatted.has_value(), "an instruction inside the code was not formatted");
        check(formatted->length == consumed && copy.eip == eip + consumed,
              "a listing row does not consume the instruction's bytes");
        const bool ffPair = !ZYAN_SUCCESS(status) && consumed == 2; // shown as "FFFF"
        check(formatted->bytes == (ffPair ? std::string("FFFF") : hexBytes(rest.first(consumed))),
              "a row's bytes are not the bytes consumed");
        check(!formatted->text.empty(), "a row has no text");

        const std::uint64_t va = record.virtualAddr;
        check(formatter.formatInstruction(record, text), "the buffer form formatted nothing");
        check(text.length == formatted->length && text.address == formatted->address &&
                  text.bytes == formatted->bytes && text.text == formatted->text,
              "the two forms of the formatter disagree");
        check(record.eip == copy.eip && record.virtualAddr == copy.virtualAddr,
              "the two forms of the formatter advance differently");

        const CachedFormatter::Step step = cached.step(eip);
        check(step.length == consumed && step.ffPair == ffPair, "the cached formatter's step differs");
        cached.format(eip, va, cachedText);
        check(cachedText.text == text.text && cachedText.bytes == text.bytes &&
                  cachedText.address == text.address,
              "the cached formatter's row differs");
        if (n % 64 == 63)
            cached.forgetBelow(eip);
    }
    return 0;
}

} // namespace twinscope::fuzz
