#pragma once

#include <array>
#include <cstdint>

#include <QString>

#include "core/pe/OffsetMeaning.h"

#include "core/pe/FileSelection.h"

namespace twinscope::app {

// Program-wide state of the window. The comparison's own state (cursor, history, range,
// whether a comparison step has run, the address form) lives in the compare session.
struct AppState {
    std::array<QString, 2> paths; // the file last chosen for each slot
    std::uint32_t highlightColour = 0x90EE90;
    bool onTop = false;
    int activeTab = 0;
    int lastTipField = 0; // the path field whose tooltip was made last (9 or 10), 0 for none
    std::array<pe::MeaningLink, 2> meaningLinks; // the rows the meaning labels lead to

    QString& path(pe::Slot slot) { return paths[std::size_t(pe::slotIndex(slot))]; }
};

} // namespace twinscope::app
