#include "core/compare/CachedFormatter.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/compare/LargeBuffer.h"
#include "core/compare/ZydisSetup.h"
#include "core/pe/FileBytes.h"

namespace twinscope::compare {

namespace {

// What is known of a position, one byte each: nothing yet (0), or the length consumed there
// and whether it is the undecodable "FFFF" pair.
constexpr std::uint8_t kKnown = 0x80;
constexpr std::uint8_t kFfPair = 0x40;
constexpr std::uint8_t kLengthMask = 0x0F;

// Memory of positions left behind is given back in steps of this size.
constexpr std::uint64_t kForgetStep = std::uint64_t{16} << 20;

// Whether the text shows an address worked out from the instruction's own (a branch target,
// a RIP- or EIP-relative memory operand): such a text differs from place to place.
bool namesOwnAddress(const ZydisDecodedInstruction& insn, const ZydisDecodedOperand* operands)
{
    for (std::uint8_t i = 0; i < insn.operand_count_visible; ++i) {
        const ZydisDecodedOperand& op = operands[i];
        if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.is_relative)
            return true;
        if (op.type == ZYDIS_OPERAND_TYPE_MEMORY &&
            (op.mem.base == ZYDIS_REGISTER_RIP || op.mem.base == ZYDIS_REGISTER_EIP))
            return true;
    }
    return false;
}

// Instruction texts by the instruction's bytes, kept small so that it is quick to fill: an
// open table of one 32-bit word per text (8 bits of the hash above the text's place), and
// the texts one after another in a pool, each after its instruction's bytes.
class TextTable {
public:
    struct Kept {
        std::string_view text;
        std::optional<std::uint64_t> target; // one the bytes alone name (an absolute operand)
    };
    // The text of the instruction of these bytes, if kept.
    std::optional<Kept> find(std::span<const std::uint8_t> bytes, std::uint32_t hash) const
    {
        if (count_ == 0)
            return std::nullopt;
        const auto* words = reinterpret_cast<const std::uint32_t*>(table_.data());
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const std::uint32_t w = words[i];
            if (w == 0)
                return std::nullopt;
            if ((w >> kPlaceBits) == (hash >> 24)) {
                const unsigned char* e = reinterpret_cast<const unsigned char*>(pool_.data()) + (w & kPlaceMask);
                if (e[0] == bytes.size() && std::memcmp(e + 1, bytes.data(), bytes.size()) == 0) {
                    const unsigned char* after = e + 2 + e[0] + e[1 + e[0]];
                    Kept kept{std::string_view(reinterpret_cast<const char*>(e) + 2 + e[0], e[1 + e[0]]), {}};
                    if (after[0] != 0) {
                        std::uint64_t target = 0;
                        std::memcpy(&target, after + 1, sizeof target);
                        kept.target = target;
                    }
                    return kept;
                }
            }
        }
    }

    // Keeps a text, and the target its bytes name, for bytes find() does not know (while the
    // pool has room).
    void add(std::span<const std::uint8_t> bytes, std::uint32_t hash, std::string_view text,
             std::optional<std::uint64_t> target)
    {
        const std::size_t need = 2 + bytes.size() + text.size() + 1 + (target ? sizeof(std::uint64_t) : 0);
        if (text.size() > 255 || used_ + need > kPlaceMask)
            return;
        if ((count_ + 1) * 4 > (mask_ + 1) * 3)
            grow();
        if (used_ + need > pool_.size())
            pool_.growTo(std::max(used_ + need, 2 * pool_.size()));
        unsigned char* e = reinterpret_cast<unsigned char*>(pool_.data()) + used_;
        e[0] = static_cast<unsigned char>(bytes.size());
        std::memcpy(e + 1, bytes.data(), bytes.size());
        e[1 + bytes.size()] = static_cast<unsigned char>(text.size());
        std::memcpy(e + 2 + bytes.size(), text.data(), text.size());
        unsigned char* after = e + 2 + bytes.size() + text.size();
        after[0] = target ? 1 : 0;
        if (target)
            std::memcpy(after + 1, &*target, sizeof *target);
        place(reinterpret_cast<std::uint32_t*>(table_.data()), mask_,
              (hash >> 24) << kPlaceBits | static_cast<std::uint32_t>(used_), hash);
        used_ += need;
        ++count_;
    }

    static std::uint32_t hashOf(std::span<const std::uint8_t> bytes)
    {
        std::uint64_t w0 = 0, w1 = 0;
        std::memcpy(&w0, bytes.data(), std::min<std::size_t>(bytes.size(), 8));
        if (bytes.size() > 8)
            std::memcpy(&w1, bytes.data() + 8, bytes.size() - 8);
        const std::uint64_t h = (w0 * 0x9E3779B97F4A7C15ull) ^ ((w1 ^ bytes.size()) * 0xC2B2AE3D27D4EB4Full);
        return static_cast<std::uint32_t>((h ^ (h >> 31)) * 0x94D049BB133111EBull >> 32);
    }

private:
    // A word: 8 bits of the hash, then the text's place in the pool (never 0: the pool
    // starts with a byte left unused).
    static constexpr unsigned kPlaceBits = 24;
    static constexpr std::uint32_t kPlaceMask = (1u << kPlaceBits) - 1;

    static void place(std::uint32_t* words, std::size_t mask, std::uint32_t word, std::uint32_t hash)
    {
        for (std::size_t i = hash & mask;; i = (i + 1) & mask)
            if (words[i] == 0) {
                words[i] = word;
                return;
            }
    }
    void grow()
    {
        const std::size_t capacity = count_ == 0 ? std::size_t{1} << 16 : 2 * (mask_ + 1);
        LargeBuffer table(capacity * sizeof(std::uint32_t));
        auto* fresh = reinterpret_cast<std::uint32_t*>(table.data());
        const auto* old = reinterpret_cast<const std::uint32_t*>(table_.data());
        for (std::size_t k = 0; count_ != 0 && k <= mask_; ++k)
            if (old[k] != 0) {
                const unsigned char* e = reinterpret_cast<const unsigned char*>(pool_.data()) + (old[k] & kPlaceMask);
                place(fresh, capacity - 1, old[k], hashOf({e + 1, e[0]}));
            }
        table_ = std::move(table);
        mask_ = capacity - 1;
    }

    LargeBuffer table_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
    LargeBuffer pool_;
    std::size_t used_ = 1;
};

} // namespace

struct CachedFormatter::Impl {
    const InstructionFormatter& formatter;
    const ZydisDecoder& decoder;
    std::span<const std::uint8_t> file;
    const pe::FileBytes* source; // where `file` is read lazily: each decode reads its bytes first
    pe::Arch arch;
    LargeBuffer steps; // one byte per position of the file
    std::uint64_t forgotten = 0; // positions below this were given back

    // The last instruction decoded by step(), kept for its formatting.
    std::uint64_t decodedAt = UINT64_MAX;
    ZydisDecoderContext context{};
    ZydisDecodedInstruction insn{};

    TextTable texts;

    ZyanStatus decodeAt(std::uint64_t eip)
    {
        if (source != nullptr)
            source->ensure(eip, ZYDIS_MAX_INSTRUCTION_LENGTH);
        const ZyanStatus status = ZydisDecoderDecodeInstruction(&decoder, &context, file.data() + eip,
                                                                file.size() - eip, &insn);
        decodedAt = ZYAN_SUCCESS(status) ? eip : UINT64_MAX;
        return status;
    }
};

CachedFormatter::CachedFormatter(const InstructionFormatter& formatter, std::span<const std::uint8_t> bytes,
                                 pe::Arch arch)
    : impl_(new Impl{formatter, formatter.impl_->decoder(arch), bytes, nullptr, arch, LargeBuffer(bytes.size()), 0,
                     UINT64_MAX, {}, {}, {}})
{
}

CachedFormatter::CachedFormatter(const InstructionFormatter& formatter, const pe::FileBytes& file,
                                 pe::Arch arch)
    : CachedFormatter(formatter, file.lazyBytes(), arch)
{
    impl_->source = &file;
}

CachedFormatter::~CachedFormatter() = default;

CachedFormatter::Step CachedFormatter::step(std::uint64_t eip)
{
    Impl& m = *impl_;
    if (eip >= m.file.size())
        return {};
    auto& known = reinterpret_cast<std::uint8_t&>(m.steps.data()[eip]);
    if (known & kKnown)
        return {static_cast<std::uint8_t>(known & kLengthMask), (known & kFfPair) != 0};

    const std::uint8_t* at = m.file.data() + eip;
    const std::uint64_t left = m.file.size() - eip;
    const ZyanStatus status = m.decodeAt(eip);
    if (ZYAN_SUCCESS(status)) {
        known = kKnown | m.insn.length;
        return {m.insn.length, false};
    }
    // Any failure, an instruction cut off by the end of the file included, is an
    // undecodable byte (or FF pair).
    const std::uint8_t length = undecodableStep(at, left, status);
    const bool pair = length == 2;
    known = kKnown | (pair ? kFfPair : 0) | length;
    return {length, pair};
}

void CachedFormatter::format(std::uint64_t eip, std::uint64_t va, InstructionText& out)
{
    Impl& m = *impl_;
    // Undecodable bytes, and the odd instruction whose operands cannot be had, go by the
    // formatter's own rules.
    auto plainly = [&] {
        DecoderRecord record{m.file, eip, va, m.arch, m.source};
        m.formatter.formatInstruction(record, out);
    };
    const std::uint8_t* at = m.file.data() + eip;
    if (m.decodedAt != eip && !ZYAN_SUCCESS(m.decodeAt(eip)))
        return plainly();
    const std::span<const std::uint8_t> bytes(at, m.insn.length);
    const std::uint32_t hash = TextTable::hashOf(bytes);
    if (const auto text = m.texts.find(bytes, hash)) {
        renderAddressAndBytes(at, m.insn.length, va, out);
        text->text.copy(out.textBuffer, text->text.size());
        out.text = std::string_view(out.textBuffer, text->text.size());
        out.target = text->target;
        return;
    }
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeOperands(&m.decoder, &m.context, &m.insn, operands,
                                                 ZYDIS_MAX_OPERAND_COUNT)))
        return plainly();
    renderDecoded(*m.formatter.impl_, m.insn, operands, at, va, out);
    // A text worked out from the instruction's own address differs from place to place; one
    // that names an absolute address is kept with that address.
    if (!namesOwnAddress(m.insn, operands))
        m.texts.add(bytes, hash, out.text, out.target);
}

void CachedFormatter::forgetBelow(std::uint64_t eip)
{
    Impl& m = *impl_;
    const std::uint64_t to = std::min<std::uint64_t>(eip, m.file.size()) / kForgetStep * kForgetStep;
    if (to > m.forgotten) {
        m.steps.release(m.forgotten, to);
        m.forgotten = to;
    }
}

} // namespace twinscope::compare
