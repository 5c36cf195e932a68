#include "core/pe/RowMarks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace twinscope::pe {

namespace {

// Keys are views into the rows, which outlive every call: a hostile file's tens of thousands
// of names are not copied.

std::size_t combine(std::size_t a, std::size_t b)
{
    return a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2));
}

// ---- header fields

// Every field row of each name, in order of occurrence.
using FieldsByName = std::unordered_map<std::string_view, std::vector<const HeaderFieldRow*>>;

FieldsByName fieldsByName(const std::vector<HeaderFieldRow>& rows)
{
    FieldsByName fields;
    for (const HeaderFieldRow& row : rows)
        if (!row.group)
            fields[row.name].push_back(&row);
    return fields;
}

// For fields read in full, equal values mean equal bytes; for fields cut short (no value on
// either side) only the bytes tell them apart.
bool sameField(const HeaderFieldRow& a, const HeaderFieldRow& b)
{
    return a.data == b.data && a.dump == b.dump;
}

std::vector<bool> markFields(const std::vector<HeaderFieldRow>& rows, const FieldsByName& other)
{
    std::vector<bool> marks(rows.size(), false);
    std::unordered_map<std::string_view, std::size_t> seen;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const HeaderFieldRow& row = rows[i];
        if (row.group)
            continue;
        const std::size_t occurrence = seen[row.name]++;
        const auto it = other.find(row.name);
        marks[i] = it == other.end() || occurrence >= it->second.size() ||
                   !sameField(row, *it->second[occurrence]);
    }
    return marks;
}

// ---- imports

// A function as imported: by ordinal (compared as a number, whatever width the layout prints)
// or by name (compared byte for byte). A name that reads like an ordinal is still a name.
struct FunctionKey {
    std::optional<std::uint16_t> ordinal;
    std::string_view name; // by-name imports only

    friend bool operator==(const FunctionKey&, const FunctionKey&) = default;
};

struct FunctionKeyHash {
    std::size_t operator()(const FunctionKey& k) const
    {
        return k.ordinal ? combine(1, *k.ordinal)
                         : combine(0, std::hash<std::string_view>{}(k.name));
    }
};

FunctionKey functionKey(const ImportRow& row)
{
    if (row.ordinal)
        return {row.ordinal, {}};
    return {std::nullopt, row.name};
}

using Functions = std::unordered_set<FunctionKey, FunctionKeyHash>;
// Each DLL with the union of its functions over all of its descriptors.
using ImportsByDll = std::unordered_map<std::string_view, Functions>;

ImportsByDll importsByDll(const std::vector<ImportRow>& rows)
{
    ImportsByDll dlls;
    Functions* current = nullptr; // stays valid: map elements do not move on rehash
    for (const ImportRow& row : rows) {
        if (row.level == 0)
            current = &dlls[row.name];
        else if (current)
            current->insert(functionKey(row));
    }
    return dlls;
}

std::vector<bool> markImports(const std::vector<ImportRow>& rows, const ImportsByDll& other)
{
    std::vector<bool> marks(rows.size(), false);
    bool inDll = false;
    const Functions* otherFunctions = nullptr; // null: the other file lacks the current DLL
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ImportRow& row = rows[i];
        if (row.level == 0) {
            const auto it = other.find(row.name);
            otherFunctions = it == other.end() ? nullptr : &it->second;
            inDll = true;
            marks[i] = !otherFunctions;
        } else if (inDll) {
            marks[i] = !otherFunctions || !otherFunctions->contains(functionKey(row));
        }
    }
    return marks;
}

// ---- exports

std::size_t exportHash(const ExportRow& row)
{
    return combine(std::hash<std::string_view>{}(row.name), row.functionRva);
}

std::vector<std::size_t> exportHashes(const std::vector<ExportRow>& rows)
{
    std::vector<std::size_t> hashes(rows.size());
    std::transform(rows.begin(), rows.end(), hashes.begin(), exportHash);
    return hashes;
}

// The exports of one file, looked up by name and function RVA. Open addressing in one flat
// table: a DLL's tens of thousands of exports cost one allocation, not one per name. Each
// row's hash is worked out once and serves both as a member and as a question.
class ExportSet {
  public:
    ExportSet(const std::vector<ExportRow>& rows, const std::vector<std::size_t>& hashes)
        : rows_(rows), hashes_(hashes)
    {
        std::size_t size = 16;
        while (size < 2 * rows.size())
            size *= 2;
        slots_.assign(size, kEmpty);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            std::size_t at = hashes[i] & (size - 1);
            while (slots_[at] != kEmpty)
                at = (at + 1) & (size - 1);
            slots_[at] = static_cast<std::uint32_t>(i);
        }
    }

    bool contains(const ExportRow& row, std::size_t hash) const
    {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask; slots_[at] != kEmpty; at = (at + 1) & mask) {
            const std::uint32_t i = slots_[at];
            if (hashes_[i] == hash && rows_[i].functionRva == row.functionRva &&
                rows_[i].name == row.name)
                return true;
        }
        return false;
    }

  private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

    const std::vector<ExportRow>& rows_;
    const std::vector<std::size_t>& hashes_;
    std::vector<std::uint32_t> slots_; // row index, or kEmpty
};

std::vector<bool> markExports(const std::vector<ExportRow>& rows,
                              const std::vector<std::size_t>& hashes, const ExportSet& other)
{
    std::vector<bool> marks(rows.size(), false);
    for (std::size_t i = 0; i < rows.size(); ++i)
        marks[i] = !other.contains(rows[i], hashes[i]);
    return marks;
}

} // namespace

std::optional<std::size_t> headerFieldCounterpart(const std::vector<HeaderFieldRow>& rows, std::size_t index,
                                                  const std::vector<HeaderFieldRow>& other)
{
    if (index >= rows.size())
        return std::nullopt;
    const std::string& name = rows[index].name;
    std::size_t occurrence = 0;
    for (std::size_t i = 0; i < index; ++i)
        occurrence += rows[i].name == name ? 1 : 0;
    for (std::size_t i = 0; i < other.size(); ++i)
        if (other[i].name == name && occurrence-- == 0)
            return i;
    return std::nullopt;
}

std::optional<std::size_t> importCounterpart(const std::vector<ImportRow>& rows, std::size_t index,
                                             const std::vector<ImportRow>& other)
{
    if (index >= rows.size())
        return std::nullopt;
    const ImportRow& row = rows[index];
    if (row.level == 0) {
        for (std::size_t i = 0; i < other.size(); ++i)
            if (other[i].level == 0 && other[i].name == row.name)
                return i;
        return std::nullopt;
    }
    // The DLL the function is imported from, then that function under any DLL of that name.
    std::size_t dll = index;
    while (dll > 0 && rows[dll].level != 0)
        --dll;
    if (rows[dll].level != 0)
        return std::nullopt; // a function before any DLL row: only a hostile listing has one
    const FunctionKey key = functionKey(row);
    bool inDll = false;
    for (std::size_t i = 0; i < other.size(); ++i) {
        if (other[i].level == 0)
            inDll = other[i].name == rows[dll].name;
        else if (inDll && functionKey(other[i]) == key)
            return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> exportCounterpart(const std::vector<ExportRow>& rows, std::size_t index,
                                             const std::vector<ExportRow>& other)
{
    if (index >= rows.size())
        return std::nullopt;
    const ExportRow& row = rows[index];
    for (std::size_t i = 0; i < other.size(); ++i)
        if (row.name.empty() ? other[i].name.empty() && other[i].ordinal == row.ordinal : other[i].name == row.name)
            return i;
    return std::nullopt;
}

SectionCellMarks sectionCellDifferences(const std::vector<SectionRow>& first,
                                        const std::vector<SectionRow>& second)
{
    const auto cells = [](const SectionRow* row) {
        static const std::string none;
        if (!row)
            return std::array<const std::string*, 6>{&none, &none, &none, &none, &none, &none};
        return std::array<const std::string*, 6>{&row->name,           &row->virtualAddress,
                                                 &row->virtualSize,    &row->pointerToRawData,
                                                 &row->sizeOfRawData,  &row->characteristics};
    };
    SectionCellMarks marks{std::vector<std::array<bool, 6>>(first.size()),
                           std::vector<std::array<bool, 6>>(second.size())};
    for (std::size_t r = 0; r < first.size(); ++r) {
        const auto a = cells(&first[r]);
        const auto b = cells(r < second.size() ? &second[r] : nullptr);
        for (std::size_t c = 0; c < 6; ++c) {
            const bool differs = *a[c] != *b[c];
            marks.first[r][c] = differs;
            if (r < second.size())
                marks.second[r][c] = differs;
        }
    }
    return marks;
}

RowMarks headerFieldDifferences(const std::vector<HeaderFieldRow>& first,
                                const std::vector<HeaderFieldRow>& second)
{
    return {markFields(first, fieldsByName(second)), markFields(second, fieldsByName(first))};
}

RowMarks importDifferences(const std::vector<ImportRow>& first,
                           const std::vector<ImportRow>& second)
{
    // The same imports in the same order, as two builds of one program mostly have: one pass.
    const auto same = [](const ImportRow& a, const ImportRow& b) {
        return a.level == b.level && a.ordinal == b.ordinal && a.name == b.name;
    };
    if (std::equal(first.begin(), first.end(), second.begin(), second.end(), same))
        return {std::vector<bool>(first.size(), false), std::vector<bool>(second.size(), false)};
    return {markImports(first, importsByDll(second)), markImports(second, importsByDll(first))};
}

RowMarks exportDifferences(const std::vector<ExportRow>& first,
                           const std::vector<ExportRow>& second)
{
    // The same table on both sides (a file against itself, or exports that did not move) is
    // told by one pass, without tables.
    const auto same = [](const ExportRow& a, const ExportRow& b) {
        return a.functionRva == b.functionRva && a.name == b.name;
    };
    if (std::equal(first.begin(), first.end(), second.begin(), second.end(), same))
        return {std::vector<bool>(first.size(), false), std::vector<bool>(second.size(), false)};
    const std::vector<std::size_t> firstHashes = exportHashes(first);
    const std::vector<std::size_t> secondHashes = exportHashes(second);
    return {markExports(first, firstHashes, ExportSet(second, secondHashes)),
            markExports(second, secondHashes, ExportSet(first, firstHashes))};
}

} // namespace twinscope::pe
