#pragma once

#include <QFont>
#include <QString>

namespace twinscope::app {

// The fonts of the window: Courier New 8 and 9 point made at start-up, the others with the
// controls. Sizes are in pixels as a 96 dpi screen gives them, so that the texts fit the
// controls' fixed places on any screen.
struct LayoutFonts {
    QFont courier8;
    QFont courier9;
    QFont verdana8;
    QFont georgia9Bold;
};
LayoutFonts makeLayoutFonts();

// Point sizes as pixel heights at 96 dpi.
QFont pixelFont(const QString& family, int pixels, bool bold = false);

} // namespace twinscope::app
