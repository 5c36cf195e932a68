#include "gui/shell/SidePanelPlace.h"

#include <algorithm>

namespace twinscope::app {

SidePanelPlace placeSidePanel(const SidePanelRoom& room)
{
    SidePanelPlace place;
    int width = room.windowWidth;
    if (!room.fixedSize) {
        // As wide as the main area (at least its minimum, which a panel docked by hand may
        // have cut into) plus the panel, within the screen, never narrower than the window is.
        const int screenRoom = room.screen.width() - room.frameExtra;
        const int main = std::max(room.clientWidth, room.minimumClient);
        width = std::max(room.windowWidth, std::min(main + room.separator + room.panelPreferred, screenRoom));
    }
    const int panel = std::min(room.panelPreferred, width - room.separator - room.minimumClient);
    if (panel >= room.panelMinimum && panel > 0) {
        place.windowWidth = width;
        place.panelWidth = panel;
        place.windowX = room.frame.x();
        const int outer = width + room.frameExtra;
        const int screenEnd = room.screen.x() + room.screen.width();
        if (!room.fixedSize && place.windowX + outer > screenEnd)
            place.windowX = std::max(room.screen.x(), screenEnd - outer);
        return place;
    }
    place.floating = true;
    const int w = std::min(room.panelPreferred, room.screen.width());
    const int h = std::min(room.frame.height(), room.screen.height());
    const int y = std::clamp(room.frame.y(), room.screen.y(), room.screen.y() + room.screen.height() - h);
    place.floatGeometry = QRect(room.screen.x() + room.screen.width() - w, y, w, h);
    return place;
}

} // namespace twinscope::app
