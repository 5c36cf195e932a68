#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace twinscope::changes {

// One line of a hunk: an instruction (or a run of data bytes) of either file.
enum class LineKind : std::uint8_t {
    Same,     // in both files, alike (context)
    Moved,    // in both files, differing only in addresses that moved along
    Deleted,  // in the first file only (or its side of a changed pair)
    Inserted, // in the second file only (or its side of a changed pair)
};

struct ChangeLine {
    LineKind kind = LineKind::Same;
    std::optional<std::uint64_t> addressA, addressB; // virtual addresses; none where a file lacks the line
    std::string text; // the instruction, or data bytes in hex then as characters (the first file's where it has the line)
    std::string textB; // the second file's text where it may read otherwise (moved, or at another address)
    bool paired = false; // Deleted: changed into the Inserted line that follows
    // What the file names where the instruction goes or reads ("fn31", "names+0x8"), for
    // `text` and for `textB`: shown beside the instruction, which keeps its own text.
    std::string name, nameB;

    friend bool operator==(const ChangeLine&, const ChangeLine&) = default;
};

struct Hunk {
    bool code = true;
    std::string section;              // its name in both files
    std::string functionA, functionB; // code: the function's name, else "function at <address>"; may be empty
    std::string meaning;              // data: what the first changed byte is, in the first file (else the second)
    std::vector<ChangeLine> lines;
    std::uint64_t changed = 0, inserted = 0, deleted = 0; // instructions (code) or lines (data)
    bool truncated = false; // lines past kMaxHunkLines left out
};

// Instructions that only moved, per function of the first file.
struct MovedCount {
    std::string function;
    std::uint64_t instructions = 0;
};

struct ChangeSummary {
    std::uint64_t functionsChanged = 0;
    std::uint64_t instructionsChanged = 0, inserted = 0, deleted = 0, moved = 0;
    std::uint64_t dataHunks = 0;

    bool anyChange() const { return functionsChanged + instructionsChanged + inserted + deleted + dataHunks != 0; }
};

// A section of debug information whose bytes differ: counted and set apart from the hunks,
// since its bytes change whenever code moves and would bury what changed.
struct DebugDifference {
    std::string section;
    std::uint64_t differingBytes = 0; // over the length both files have, plus the longer one's rest
    std::uint64_t sizeA = 0, sizeB = 0;
};

struct ChangeSet {
    std::vector<Hunk> hunks; // in the first file's section order, then by address
    std::vector<DebugDifference> debug; // unless asked for as hunks; in the first file's order
    std::vector<MovedCount> moved; // most moved first
    ChangeSummary summary;
    std::vector<std::string> notes; // sections only one file has, and limits reached
};

} // namespace twinscope::changes
