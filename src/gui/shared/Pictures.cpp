/*
 * Hands out the embedded pictures by resource path and paints the colour button's picture at run
 * time. loadPictures() has to run before the other pictures are asked for, since a ":/pictures/"
 * path resolves only once the resource is registered.
 */
#include "gui/shared/Pictures.h"

#include <QPainter>

#include "gui/shared/Colour.h"
#include "gui/shared/CommandIds.h"

// The pictures are compiled into the GUI library, a static one: their registration has to be
// pulled in by hand.
static void registerPictures() { Q_INIT_RESOURCE(pictures); }

namespace twinscope::app {

void loadPictures()
{
    // The static's initialiser registers the resource on the first call; later calls do nothing.
    static const bool once = (registerPictures(), true);
    Q_UNUSED(once);
}

QIcon toolBarIcon(int buttonId)
{
    switch (buttonId) {
    case id::ToolOpenFirst:
        return QIcon(QStringLiteral(":/pictures/open1.png"));
    case id::ToolOpenSecond:
        return QIcon(QStringLiteral(":/pictures/open2.png"));
    case id::ToolSaveDifferences:
        return QIcon(QStringLiteral(":/pictures/save.png"));
    case id::ToolPreviousDifferent:
        return QIcon(QStringLiteral(":/pictures/previous.png"));
    case id::ToolNextDifferent:
        return QIcon(QStringLiteral(":/pictures/next.png"));
    case id::ToolSectionsInformation:
        return QIcon(QStringLiteral(":/pictures/sections.png"));
    default:
        // An id without a picture gets a null icon.
        return {};
    }
}

QPixmap bannerPicture() { return QPixmap(QStringLiteral(":/pictures/banner.png")); }

QIcon applicationIcon() { return QIcon(QStringLiteral(":/pictures/twinscope.png")); }

QPixmap colourButtonPicture(std::uint32_t colour)
{
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setPen(QColor(64, 64, 64));
    p.setBrush(toQColor(colour));
    // With the one pixel outline the square covers pixels 2 to 13, leaving a margin of 2 around
    // it.
    p.drawRect(2, 2, 11, 11);
    return picture;
}

} // namespace twinscope::app
