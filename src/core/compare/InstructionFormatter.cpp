#include "core/compare/InstructionFormatter.h"

#include <cstring>

#include "core/compare/ZydisSetup.h"
#include "core/pe/FileBytes.h"
#include "core/pe/HexText.h"

namespace twinscope::compare {

namespace {

// Status of decoding at the record's position, the input cut at the end of the file. Only
// at the end itself is there nothing to decode: an instruction cut off by it
// (ZYDIS_STATUS_NO_MORE_DATA before the end) is undecodable like any other bytes.
ZyanStatus decode(const InstructionFormatter::Impl& impl, const DecoderRecord& r,
                  ZydisDecodedInstruction& insn, ZydisDecodedOperand* operands)
{
    // The real length is known only after decoding, so the longest possible instruction is asked
    // for.
    if (r.source != nullptr)
        r.source->ensure(r.eip, ZYDIS_MAX_INSTRUCTION_LENGTH);
    // Both callers have checked eip against the file size, so this subtraction cannot wrap.
    return ZydisDecoderDecodeFull(&impl.decoder(r.archi), r.file.data() + r.eip,
                                  r.file.size() - r.eip, &insn, operands);
}

} // namespace

InstructionFormatter::InstructionFormatter() : impl_(std::make_unique<Impl>())
{
    // A decoder's mode is fixed when it is set up, so there is one for each; decode() picks by the
    // record's architecture.
    ZydisDecoderInit(&impl_->decoder32, ZYDIS_MACHINE_MODE_LONG_COMPAT_32, ZYDIS_STACK_WIDTH_32);
    ZydisDecoderInit(&impl_->decoder64, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    ZydisFormatter& f = impl_->formatter;
    // Loads the defaults of the Intel style, so the properties below must be set after it.
    ZydisFormatterInit(&f, ZYDIS_FORMATTER_STYLE_INTEL);
    // No prefix and an "h" behind: sixteen is written 10h, not 0x10.
    ZydisFormatterSetProperty(&f, ZYDIS_FORMATTER_PROP_HEX_PREFIX, reinterpret_cast<ZyanUPointer>(ZYAN_NULL));
    ZydisFormatterSetProperty(&f, ZYDIS_FORMATTER_PROP_HEX_SUFFIX, reinterpret_cast<ZyanUPointer>("h"));
    // Memory operands name their size even where a register implies it, as in "mov eax, dword ptr
    // [ebx]".
    ZydisFormatterSetProperty(&f, ZYDIS_FORMATTER_PROP_FORCE_SIZE, ZYAN_TRUE);
}

// Defined here because deleting the unique_ptr's object needs the complete Impl.
InstructionFormatter::~InstructionFormatter() = default;

int InstructionFormatter::disasm(const DecoderRecord& record) const
{
    // Past the end the count of bytes left would wrap round to a huge number, so this comes before
    // decode().
    if (record.eip >= record.file.size())
        return 0;
    ZydisDecodedInstruction insn;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    const ZyanStatus status = decode(*impl_, record, insn, operands);
    return ZYAN_SUCCESS(status) ? insn.length : -1;
}

namespace {

// The listing writes operands as "a, b"; a text with a space before its first or second
// comma loses that space ("imul eax , ebx , 10h" becomes "imul eax, ebx, 10h").
std::size_t tightenCommas(char* text, std::size_t length)
{
    std::size_t from = 0;
    for (int n = 0; n < 2; ++n) {
        const char* comma = static_cast<const char*>(std::memchr(text + from, ',', length - from));
        if (!comma)
            break;
        const std::size_t at = std::size_t(comma - text);
        if (at > 0 && text[at - 1] == ' ') {
            // Moves the comma and what follows one place left over the space. The terminating zero
            // is not moved, so from here on only the returned length tells where the text ends.
            std::memmove(text + at - 1, text + at, length - at);
            --length;
            // The comma now stands at `at - 1`: in "a , b" it moves from 2 to 1, and the search
            // goes on at 2.
            from = at;
        } else {
            from = at + 1;
        }
    }
    return length;
}

// The view covers exactly `digits` characters and is valid only as long as the buffer.
std::string_view hexInto(char* buffer, std::uint64_t value, int digits)
{
    pe::writeHexDigits(buffer, value, digits);
    return {buffer, std::size_t(digits)};
}

// Needs room for 2 * count characters: the 15 bytes of the longest instruction take 30 of the 32
// in bytesBuffer.
std::string_view bytesInto(char* buffer, const std::uint8_t* at, std::size_t count)
{
    pe::writeHexBytes(buffer, std::span(at, count));
    return {buffer, 2 * count};
}

} // namespace

void renderAddressAndBytes(const std::uint8_t* at, std::uint8_t length, std::uint64_t va,
                           InstructionText& out)
{
    out.length = length;
    hexInto(out.addressBuffer, va, 16);
    // Goes right behind the 16 digits; the view is then made over all 17 characters.
    out.addressBuffer[16] = ':';
    out.address = std::string_view(out.addressBuffer, 17);
    out.bytes = bytesInto(out.bytesBuffer, at, length);
}

// The first address an operand names outright: a relative branch's target, a RIP-relative
// operand, or an absolute one with neither base nor index.
std::optional<std::uint64_t> namedAddress(const ZydisDecodedInstruction& insn, const ZydisDecodedOperand* operands,
                                          std::uint64_t va)
{
    for (std::uint8_t i = 0; i < insn.operand_count_visible; ++i) {
        const ZydisDecodedOperand& op = operands[i];
        const bool relative = op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.is_relative;
        // A memory operand, or the address lea takes (AGEN); not one through fs or gs, whose
        // offsets name places in the thread's own block, not in the image.
        const bool memory = op.type == ZYDIS_OPERAND_TYPE_MEMORY &&
                            (op.mem.type == ZYDIS_MEMOP_TYPE_MEM || op.mem.type == ZYDIS_MEMOP_TYPE_AGEN) &&
                            op.mem.index == ZYDIS_REGISTER_NONE && op.mem.disp.has_displacement &&
                            op.mem.segment != ZYDIS_REGISTER_FS && op.mem.segment != ZYDIS_REGISTER_GS;
        if (memory && op.mem.base == ZYDIS_REGISTER_NONE) {
            const std::uint64_t mask = insn.address_width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << insn.address_width) - 1;
            return static_cast<std::uint64_t>(op.mem.disp.value) & mask;
        }
        if (relative || (memory && (op.mem.base == ZYDIS_REGISTER_RIP || op.mem.base == ZYDIS_REGISTER_EIP))) {
            ZyanU64 address = 0;
            if (ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&insn, &op, va, &address)))
                return address;
        }
    }
    return std::nullopt;
}

void renderDecoded(const InstructionFormatter::Impl& impl, const ZydisDecodedInstruction& insn,
                   const ZydisDecodedOperand* operands, const std::uint8_t* at, std::uint64_t va,
                   InstructionText& out)
{
    out.textBuffer[0] = '\0';
    const bool formatted = ZYAN_SUCCESS(ZydisFormatterFormatInstruction(
        &impl.formatter, &insn, operands, insn.operand_count_visible, out.textBuffer,
        sizeof out.textBuffer, va, ZYAN_NULL));
    renderAddressAndBytes(at, insn.length, va, out);
    out.target = namedAddress(insn, operands, va);
    out.text = formatted
                   ? std::string_view(out.textBuffer, tightenCommas(out.textBuffer, std::strlen(out.textBuffer)))
                   : std::string_view(kUndecodableText);
}

bool InstructionFormatter::formatInstruction(DecoderRecord& record, InstructionText& out) const
{
    if (record.eip >= record.file.size())
        return false;
    ZydisDecodedInstruction insn;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    const ZyanStatus status = decode(*impl_, record, insn, operands);

    const std::uint8_t* at = record.file.data() + record.eip;
    if (!ZYAN_SUCCESS(status)) {
        out.length = undecodableStep(at, record.file.size() - record.eip, status);
        const bool pair = out.length == 2;
        out.address = hexInto(out.addressBuffer, record.virtualAddr & 0xFFFFFFFFu, 8);
        out.bytes = pair ? std::string_view("FFFF") : bytesInto(out.bytesBuffer, at, 1);
        out.text = kUndecodableText;
        out.target.reset();
    } else {
        renderDecoded(*impl_, insn, operands, at, record.virtualAddr, out);
    }
    record.eip += out.length;
    record.virtualAddr += out.length;
    return true;
}

std::optional<FormattedInstruction>
InstructionFormatter::formatInstruction(DecoderRecord& record) const
{
    InstructionText parts;
    if (!formatInstruction(record, parts))
        return std::nullopt;
    return FormattedInstruction{parts.length, std::string(parts.address), std::string(parts.bytes),
                                std::string(parts.text), parts.target};
}

std::string InstructionFormatter::libraryVersion()
{
    // One number holds the whole version; the macros take the parts out of it.
    const ZyanU64 v = ZydisGetVersion();
    return "Zydis " + std::to_string(ZYDIS_VERSION_MAJOR(v)) + "." +
           std::to_string(ZYDIS_VERSION_MINOR(v)) + "." + std::to_string(ZYDIS_VERSION_PATCH(v));
}

} // namespace twinscope::compare
