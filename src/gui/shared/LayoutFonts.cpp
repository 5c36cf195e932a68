/*
 * Builds the window's fonts through one helper that takes pixel heights: at 96 dpi, 9 points are 9
 * * 96 / 72 = 12 pixels.
 */
#include "gui/shared/LayoutFonts.h"

namespace twinscope::app {

QFont pixelFont(const QString& family, int pixels, bool bold)
{
    QFont f(family);
    f.setPixelSize(pixels);
    f.setBold(bold);
    f.setStyleStrategy(QFont::PreferQuality);
    // Lets Qt pick another fixed-width face where this one is not installed.
    if (family == QLatin1String("Courier New"))
        f.setStyleHint(QFont::Monospace);
    return f;
}

LayoutFonts makeLayoutFonts()
{
    return {pixelFont(QStringLiteral("Courier New"), 11),
            pixelFont(QStringLiteral("Courier New"), 12), pixelFont(QStringLiteral("Verdana"), 11),
            pixelFont(QStringLiteral("Georgia"), 12, true)};
}

} // namespace twinscope::app
