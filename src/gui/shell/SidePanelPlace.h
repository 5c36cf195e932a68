#pragma once

#include <QRect>

namespace twinscope::app {

// Where a panel opened beside the main area goes. The main area is laid out for a client area
// of at least `minimumClient` pixels and must never get less: the panel takes room beside it,
// the window grows as far as the screen allows (moving left when its right edge would leave
// the screen), and where the screen has no room for even the panel's minimum width the panel
// floats over the window's right side instead.
struct SidePanelRoom {
    QRect screen;           // the available area of the window's screen
    QRect frame;            // the window's outer rectangle
    int windowWidth = 0;    // the width of the window without its frame, now
    int clientWidth = 0;    // the main area's width now (less than the window's while docked)
    int frameExtra = 0;     // the outer width less the window's width
    int minimumClient = 0;  // the main area's least width
    int separator = 0;      // between the main area and a docked panel
    int panelPreferred = 0; // the panel's widths
    int panelMinimum = 0;
    bool fixedSize = false; // maximised or full screen: the window keeps its size
};

struct SidePanelPlace {
    bool floating = false;
    // Docked: the window's new width (without its frame) and outer x, and the panel's width.
    int windowWidth = 0;
    int windowX = 0;
    int panelWidth = 0;
    // Floating: the panel's outer rectangle, at the screen's right edge.
    QRect floatGeometry;
};

SidePanelPlace placeSidePanel(const SidePanelRoom& room);

} // namespace twinscope::app
