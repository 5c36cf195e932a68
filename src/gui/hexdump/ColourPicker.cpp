#include "gui/hexdump/ColourPicker.h"

#include <QGuiApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QToolTip>

#include "core/hexdump/ColourPalette.h"
#include "gui/shared/Colour.h"

namespace twinscope::hexdump {
namespace {

constexpr int kColumns = 8;
constexpr int kFirstCell = 5;
constexpr int kCellPitch = 21; // a 1-px gap between cells leaves room for the focus dots
constexpr int kCellSize = 20;
constexpr QRect kLinkRect(9, 113, 159, 15);

constexpr std::uint32_t kHotColour = 0xFFA000;   // RGB(0, 160, 255)
constexpr std::uint32_t kLinkColour = 0xFAE1D0;  // RGB(208, 225, 250)
constexpr std::uint32_t kSwatchFrame = 0xC0C0C0; // lets white and pale colours stand out

QColor qcolour(std::uint32_t colour)
{
    return app::toQColor(colour);
}

// A 1-px line along the inside of each edge of `outer`.
void frame(QPainter& p, const QRect& outer, const QColor& colour)
{
    p.fillRect(QRect(outer.left(), outer.top(), outer.width(), 1), colour);
    p.fillRect(QRect(outer.left(), outer.bottom(), outer.width(), 1), colour);
    p.fillRect(QRect(outer.left(), outer.top(), 1, outer.height()), colour);
    p.fillRect(QRect(outer.right(), outer.top(), 1, outer.height()), colour);
}

// Every other pixel of the edges of `outer`, in a fixed phase so the dots of a ring never
// depend on the style or on where the painter's dash pattern happens to start.
void dottedFrame(QPainter& p, const QRect& outer)
{
    p.setPen(Qt::black);
    const auto dot = [&p](int x, int y) {
        if ((x + y) % 2 == 0)
            p.drawPoint(x, y);
    };
    for (int x = outer.left(); x <= outer.right(); ++x) {
        dot(x, outer.top());
        dot(x, outer.bottom());
    }
    for (int y = outer.top() + 1; y < outer.bottom(); ++y) {
        dot(outer.left(), y);
        dot(outer.right(), y);
    }
}

} // namespace

ColourPicker::ColourPicker(QWidget* owner, std::uint32_t current)
    : QWidget(owner, Qt::Popup | Qt::FramelessWindowHint), currentCell_(paletteIndexOf(current))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A popup is never the active window, and Qt keeps tool tips for active windows.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setMouseTracking(true);
    setFixedSize(kPickerWidth, kPickerHeight);
}

void ColourPicker::popUpUnder(const QRect& buttonScreenRect)
{
    const QRect& b = buttonScreenRect;
    QScreen* screen = QGuiApplication::screenAt(b.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->geometry();
        const ScreenPoint at =
            pickerPosition({b.left(), b.top(), b.left() + b.width(), b.top() + b.height()}, width(),
                           height(), {area.x(), area.y(), area.width(), area.height()});
        move(at.x, at.y);
    }
    show();
}

QRect ColourPicker::cellRect(int index) const
{
    return QRect(kFirstCell + kCellPitch * (index % kColumns),
                 kFirstCell + kCellPitch * (index / kColumns), kCellSize, kCellSize);
}

QRect ColourPicker::moreColoursRect() const
{
    return kLinkRect;
}

int ColourPicker::itemAt(QPoint pos) const
{
    for (int i = 0; i < int(kPalette.size()); ++i) {
        if (cellRect(i).contains(pos))
            return i;
    }
    return kLinkRect.contains(pos) ? kMoreColours : kNothing;
}

QRect ColourPicker::itemRect(int item) const
{
    if (item == kMoreColours)
        return kLinkRect;
    return item == kNothing ? QRect() : cellRect(item);
}

void ColourPicker::setHovered(int item)
{
    if (item == hovered_)
        return;
    update(itemRect(hovered_));
    update(itemRect(item));
    hovered_ = item;
    if (item == kMoreColours)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

bool ColourPicker::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int item = itemAt(help->pos());
        if (item != kNothing && item != kMoreColours) {
            QToolTip::showText(help->globalPos(), QString::fromLatin1(kPalette[item].name), this,
                               cellRect(item));
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

void ColourPicker::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    frame(p, rect(), palette().color(QPalette::Dark));

    const QColor hot = qcolour(kHotColour);
    for (int i = 0; i < int(kPalette.size()); ++i) {
        const QRect cell = cellRect(i);
        if (i == hovered_) {
            p.fillRect(cell, hot);
            p.fillRect(cell.adjusted(1, 1, -1, -1), Qt::white);
        }
        p.fillRect(QRect(cell.topLeft() + QPoint(3, 3), QSize(14, 14)), qcolour(kSwatchFrame));
        p.fillRect(QRect(cell.topLeft() + QPoint(4, 4), QSize(12, 12)),
                   qcolour(kPalette[i].colour));
    }
    if (currentCell_ >= 0)
        dottedFrame(p, cellRect(currentCell_).adjusted(-1, -1, 1, 1));

    const bool linkHot = hovered_ == kMoreColours;
    p.fillRect(kLinkRect, linkHot ? hot : qcolour(kLinkColour));
    frame(p, kLinkRect.adjusted(-1, -1, 1, 1), hot);
    p.setPen(linkHot ? Qt::white : Qt::black);
    p.drawText(kLinkRect, Qt::AlignCenter, tr("More colors..."));
}

void ColourPicker::mouseMoveEvent(QMouseEvent* event)
{
    // The popup has the mouse to itself, so moves off it arrive here too and clear the hover.
    setHovered(itemAt(event->position().toPoint()));
}

void ColourPicker::leaveEvent(QEvent*)
{
    setHovered(kNothing);
}

void ColourPicker::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int item = itemAt(event->position().toPoint());
    if (item == kMoreColours) {
        close();
        emit moreColoursRequested();
    } else if (item != kNothing) {
        // The owner may take the answer as the moment to let the popup go.
        const QPointer<ColourPicker> self(this);
        emit colourChosen(kPalette[item].colour);
        if (self)
            close();
    }
}

} // namespace twinscope::hexdump
