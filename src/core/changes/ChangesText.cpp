/*
 * Turns a finished change set into plain text: one large report, and smaller pieces that can also
 * be asked for alone. The report is built by appending to a single string in a fixed order: file
 * names, table, hunks, moved counts, notes, debug line, summary. The table and the debug line come
 * back empty when they have nothing to tell, which lets the report leave them out. The functions
 * keep no state between calls and only read the change set.
 */
#include "core/changes/ChangesText.h"

#include <algorithm>

#include "core/changes/HunkGroups.h"
#include "core/pe/HexText.h"
#include "core/pe/NameText.h"

namespace twinscope::changes {

namespace {

std::string plural(std::uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A missing address becomes as many dashes as an address has digits, so the columns after it stay
// aligned. `digits` must not be negative, since it is cast to an unsigned length.
std::string address(const std::optional<std::uint64_t>& va, int digits)
{
    return va ? pe::hexUpper(*va, digits) : std::string(static_cast<std::size_t>(digits), '-');
}

char marker(LineKind kind)
{
    switch (kind) {
    case LineKind::Deleted: return '-';
    case LineKind::Inserted: return '+';
    default: return ' ';
    }
}

} // namespace

std::string groupedNumber(std::uint64_t n)
{
    std::string digits = std::to_string(n);
    // The position is signed so that it can drop below zero and end the loop. 1234567 gets commas
    // at 4 and then 1, giving 1,234,567; 123 starts at 0 and gets none.
    for (std::ptrdiff_t at = std::ptrdiff_t(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(std::size_t(at), 1, ',');
    return digits;
}

std::string changedTable(const ChangeSet& changes)
{
    const std::vector<HunkGroup> groups = groupHunks(changes);
    if (groups.empty())
        return {};
    const auto column = [](std::uint64_t n, std::size_t width) {
        std::string s = std::to_string(n);
        // The size is compared first because the unsigned subtraction would wrap. A number wider
        // than its column is kept whole and pushes the rest of the row right.
        return std::string(s.size() < width ? width - s.size() : 0, ' ') + s;
    };
    std::string out = "  hunks  changed  inserted  deleted  function or data\n";
    // The widths 7, 9, 10 and 9 match the header's words with the two spaces before each; change
    // them together.
    for (const HunkGroup& g : groups)
        out += column(g.hunks.size(), 7) + column(g.changed, 9) + column(g.inserted, 10) + column(g.deleted, 9) +
               "  " + pe::shownName(g.title) + (g.code ? "" : " (data)") + "\n";
    return out + "\n";
}

std::string debugLine(const std::vector<DebugDifference>& debug)
{
    if (debug.empty())
        return {};
    std::string out = "debug information differs:";
    for (std::size_t i = 0; i < debug.size(); ++i)
        out += (i == 0 ? " " : ", ") + pe::shownName(debug[i].section) + " " +
               (debug[i].differingBytes == 1 ? std::string("1 byte") : groupedNumber(debug[i].differingBytes) + " bytes");
    return out;
}

std::string summaryLine(const ChangeSummary& s)
{
    return plural(s.functionsChanged, "function", "functions") + " changed: " +
           plural(s.instructionsChanged, "instruction", "instructions") + " changed, " +
           std::to_string(s.inserted) + " inserted, " + std::to_string(s.deleted) + " deleted; " +
           std::to_string(s.moved) + " moved; " + plural(s.dataHunks, "data hunk", "data hunks");
}

std::string changesText(const ChangeSet& changes, const std::string& firstName, const std::string& secondName,
                        int digits)
{
    std::string out = "--- " + firstName + "\n+++ " + secondName + "\n";
    out += changedTable(changes);
    for (const Hunk& h : changes.hunks) {
        std::optional<std::uint64_t> firstA, firstB;
        std::size_t countA = 0, countB = 0;
        // The header needs totals before any line is written, hence a first pass. The counts cover
        // the lines held in the hunk, even when it is truncated. A hunk of insertions alone gets
        // dashes and 0 for the first file.
        for (const ChangeLine& l : h.lines) {
            if (l.addressA) {
                ++countA;
                if (!firstA)
                    firstA = l.addressA;
            }
            if (l.addressB) {
                ++countB;
                if (!firstB)
                    firstB = l.addressB;
            }
        }
        out += "@@ -" + address(firstA, digits) + "," + std::to_string(countA) + " +" + address(firstB, digits) +
               "," + std::to_string(countB) + " @@ " + h.section;
        if (h.code) {
            // The first file's name wins; the second's stands in when that is empty, and is added
            // in brackets when both exist and differ.
            const std::string& function = h.functionA.empty() ? h.functionB : h.functionA;
            if (!function.empty())
                out += " " + function;
            if (!h.functionA.empty() && !h.functionB.empty() && h.functionA != h.functionB)
                out += " (" + h.functionB + " in the second file)";
        } else if (!h.meaning.empty()) {
            out += " " + h.meaning;
        }
        out += '\n';
        for (const ChangeLine& l : h.lines) {
            out += marker(l.kind);
            out += address(l.addressA, digits) + " " + address(l.addressB, digits) + "  " + l.text;
            if (!l.name.empty())
                out += " ; " + l.name;
            // Moved lines share the blank marker with alike ones, so this suffix is what tells
            // them apart.
            if (l.kind == LineKind::Moved)
                out += "  ; moved";
            out += '\n';
        }
        if (h.truncated)
            out += "  ... (more lines than shown)\n";
    }
    if (!changes.moved.empty()) {
        out += "Moved instructions per function:\n";
        // Entries are taken from the front, so the list must arrive with the largest counts first.
        // Of 23 functions, 20 are listed and the last line says 3 more.
        const std::size_t shown = std::min(changes.moved.size(), kMovedFunctionsShown);
        for (std::size_t i = 0; i < shown; ++i)
            out += "  " + std::to_string(changes.moved[i].instructions) + "  " + changes.moved[i].function + "\n";
        if (shown < changes.moved.size())
            out += "  ... and " + plural(changes.moved.size() - shown, "function", "functions") + " more\n";
    }
    for (const std::string& note : changes.notes)
        out += "Note: " + note + "\n";
    if (const std::string debug = debugLine(changes.debug); !debug.empty())
        out += debug + "\n";
    out += summaryLine(changes.summary) + "\n";
    return out;
}

} // namespace twinscope::changes
