#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/pe/AddressTranslation.h"
#include "core/pe/UserMessage.h"

namespace twinscope::compare {

// Where the next search continues: the two positions (which move together) and the bytes
// left in the compared extent. remaining 0 means idle: the next step starts a new pass; a
// negative value means the extent was used up by the last dump.
struct DiffCursor {
    std::uint64_t position1 = 0;
    std::uint64_t position2 = 0;
    std::int64_t remaining = 0;
    friend bool operator==(const DiffCursor&, const DiffCursor&) = default;
};

// One search start, kept so that a step back can search from an earlier place again.
struct HistoryEntry {
    std::uint64_t position1 = 0;
    std::uint64_t position2 = 0;
    std::int64_t count = 0;
    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// The state a pass carries from step to step.
struct CompareState {
    DiffCursor cursor;
    std::vector<HistoryEntry> history;
    bool headerSkipped = false; // the leading header bytes were skipped in this pass
};

enum class AddressMode { Va, Offset };
// The tab the main panel shows: the two comparison views, or any other tab.
enum class ViewTab { Disasm = 0, HexDump = 1, Other = 2 };

// Messages of the comparison, word for word.
inline constexpr const char* kComparingTitle = "Comparing...";
inline constexpr const char* kNotFoundText = "Difference is not found";
inline constexpr const char* kPeHeaderLabel = "PE Header";

inline UserMessage notFoundMessage()
{
    return {kComparingTitle, kNotFoundText, MessageIcon::Information};
}

} // namespace twinscope::compare
