/*
 * Paints an application's menu bar and popup menus by hand over a base style, and hands whatever
 * else it is asked for to that base. Qt asks for sizes, metrics and hints first and then for the
 * painting, so the two halves must agree: the panel width reported is the thickness of the frame
 * painted, and the widths reported leave room for the offsets the text is drawn at. An item's text
 * carries its label and accelerator in one string with a tab between, and both measuring and
 * painting split it the same way. The painting keeps no state between calls, so each look follows
 * from the option's state flags.
 */
#include "gui/shell/MenuStyle.h"

#include <cmath>

#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStyleOption>

namespace twinscope::app {

namespace {

// Between a label and its accelerator.
constexpr int kAccelGap = 16;

// Row i of n takes start − i × (start − end) / n per channel, rounded: top to bottom.
void fillGradient(QPainter* p, const QRect& area, const QColor& top, const QColor& bottom)
{
    // An empty or inverted area has no rows to paint, and the early return also keeps n from being
    // a zero divisor below.
    const int n = area.height();
    if (n <= 0 || area.width() <= 0)
        return;
    // The product is taken as a double so that small steps are not cut off before rounding. From
    // 200 to 100 over 4 rows the values are 200, 175, 150 and 125: the end colour itself is not
    // reached, as the last row is i = n − 1.
    const auto channel = [n](int start, int end, int i) {
        return int(std::lround(start - double(i) * (start - end) / n));
    };
    for (int i = 0; i < n; ++i)
        p->fillRect(area.left(), area.top() + i, area.width(), 1,
                    QColor(channel(top.red(), bottom.red(), i),
                           channel(top.green(), bottom.green(), i),
                           channel(top.blue(), bottom.blue(), i)));
}

// A one-pixel frame just inside `r`.
void frame(QPainter* p, const QRect& r, const QColor& colour)
{
    // QRect's right() and bottom() are the last pixels inside the rectangle, so the far edges need
    // no − 1. The corners are painted twice, which shows no difference with opaque colours.
    p->fillRect(r.left(), r.top(), r.width(), 1, colour);
    p->fillRect(r.left(), r.bottom(), r.width(), 1, colour);
    p->fillRect(r.left(), r.top(), 1, r.height(), colour);
    p->fillRect(r.right(), r.top(), 1, r.height(), colour);
}

QString labelOf(const QString& text)
{
    // Text without a tab comes back whole, so an item with no accelerator needs no separate case.
    return text.section(QLatin1Char('\t'), 0, 0);
}
QString accelOf(const QString& text)
{
    // Only the first tab divides the text; a later one would stay in the accelerator.
    const int tab = int(text.indexOf(QLatin1Char('\t')));
    return tab < 0 ? QString() : text.mid(tab + 1);
}

} // namespace

// QProxyStyle takes ownership of the base style, so the caller must not delete it.
MenuStyle::MenuStyle(QStyle* base) : QProxyStyle(base) {}

// The room label and accelerator need side by side, without the icon column or right margin. A
// label 60 wide with an accelerator 40 wide gives 60 + 16 + 40 = 116; without an accelerator it is
// 60, with no gap.
int MenuStyle::textWidth(const QFontMetrics& metrics, const QString& text)
{
    const QString label = labelOf(text);
    const QString accel = accelOf(text);
    QString shown = label;
    shown.remove(QLatin1Char('&'));
    // The accelerators' column is as wide as the menu measures it, bearings included.
    const int accelWidth =
        metrics.boundingRect(QRect(), Qt::TextSingleLine | Qt::TextShowMnemonic, accel).width();
    return metrics.horizontalAdvance(shown) + (accel.isEmpty() ? 0 : kAccelGap + accelWidth);
}

void MenuStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const
{
    // The cast gives null when the option is not a menu item's. The two item cases then fall
    // through to the base style, while the empty areas need only the option's rectangle.
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    switch (element) {
    case CE_MenuItem:
        if (item)
            return drawMenuItem(item, painter);
        break;
    case CE_MenuBarItem:
        if (item)
            return drawBarItem(item, painter);
        break;
    case CE_MenuBarEmptyArea:
        painter->fillRect(option->rect, kBarBackground);
        return;
    case CE_MenuEmptyArea:
        painter->fillRect(option->rect, kPopupBackground);
        return;
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void MenuStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                              QPainter* painter, const QWidget* widget) const
{
    switch (element) {
    case PE_PanelMenuBar:
        painter->fillRect(option->rect, kBarBackground);
        return;
    case PE_PanelMenu:
        painter->fillRect(option->rect, kPopupBackground);
        return;
    case PE_FrameMenu: {
        // The border in grey, two lines of the popup's own colour inside it, and the icon
        // column carried on to the border on the left.
        const QRect r = option->rect;
        // Three nested one-pixel frames make up the 3 pixels that pixelMetric reports as
        // PM_MenuPanelWidth; change one and the other must follow. The icon column's strip comes
        // after them because it paints over the left sides of the inner two.
        frame(painter, r, kPopupBorder);
        frame(painter, r.adjusted(1, 1, -1, -1), kPopupBackground);
        frame(painter, r.adjusted(2, 2, -2, -2), kPopupBackground);
        painter->fillRect(r.left() + 1, r.top() + 1, 2, r.height() - 2, kIconColumnColour);
        // A menu opened below its bar title has no border under the title: the two read as one
        // shape, the title a tab on top of the popup.
        const auto* menu = qobject_cast<const QMenu*>(widget);
        // Submenus and context menus have no menu bar as parent, and keep their whole border.
        const auto* bar = menu ? qobject_cast<const QMenuBar*>(menu->parentWidget()) : nullptr;
        if (bar) {
            // Title and popup are separate widgets, so their positions are compared in global
            // coordinates. The test that follows lets through only a popup that starts at the
            // title's lower edge or below, with one pixel of overlap allowed: a title at y 100, 20
            // high, passes with a menu at 119. The gap matches the open tab in drawBarItem: for a
            // title 40 wide the tab's side lines are at 0 and 36, and the gap runs from 1 to 35.
            const QRect title = bar->actionGeometry(menu->menuAction());
            const QPoint titleAt = bar->mapToGlobal(title.topLeft());
            const QPoint menuAt = menu->mapToGlobal(QPoint(0, 0));
            if (title.isValid() && titleAt.y() + title.height() <= menuAt.y() + 1)
                painter->fillRect(r.left() + titleAt.x() - menuAt.x() + 1, r.top(),
                                  title.width() - 5, 1, kPopupBackground);
        }
        return;
    }
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void MenuStyle::drawMenuItem(const QStyleOptionMenuItem* item, QPainter* p) const
{
    const QRect r = item->rect;
    const int x0 = r.left();
    const QRect iconColumn(x0, r.top(), kIconColumn, r.height());
    if (item->menuItemType == QStyleOptionMenuItem::Separator) {
        p->fillRect(r, kPopupBackground);
        p->fillRect(iconColumn, kIconColumnColour);
        // right() is inclusive, hence the + 1 that takes the line to the item's last pixel.
        p->fillRect(x0 + kLabelStart, r.top() + 2, r.right() - (x0 + kLabelStart) + 1, 1,
                    kSeparatorLine);
        return;
    }
    const bool hot = item->state & State_Selected;
    const bool enabled = item->state & State_Enabled;

    // The background must be down before any text. The gradient stays one pixel inside the item,
    // leaving a ring for the frame drawn later; a disabled item under the pointer keeps its plain
    // background and gets the frame alone.
    if (hot) {
        p->fillRect(r, kPopupBackground);
        if (enabled)
            fillGradient(p, r.adjusted(1, 1, -1, -1), kItemHotTop, kItemHotBottom);
        else
            p->fillRect(iconColumn, kIconColumnColour);
    } else {
        p->fillRect(r.adjusted(kIconColumn, 0, 0, 0), kPopupBackground);
        p->fillRect(iconColumn, kIconColumnColour);
    }

    p->setFont(item->font);
    // The label may run on to the item's edge; the accelerator ends 10 pixels before it.
    const QRect labelArea(x0 + kLabelStart, r.top(), r.width() - kLabelStart, r.height());
    const QRect accelArea = labelArea.adjusted(0, 0, -kAccelRightGap, 0);
    const int flags = Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
    const QString label = labelOf(item->text);
    const QString accel = accelOf(item->text);
    // Label and accelerator share one vertical alignment and are shifted together, so the embossed
    // copy of a disabled item is offset equally for both.
    const auto drawText = [&](QPoint offset, const QColor& colour) {
        p->setPen(colour);
        p->drawText(labelArea.translated(offset), flags | Qt::AlignLeft, label);
        if (!accel.isEmpty())
            p->drawText(accelArea.translated(offset), flags | Qt::AlignRight, accel);
    };
    if (!enabled) {
        // Embossed: a white copy one pixel right and down, the grey text over it.
        drawText(QPoint(1, 1), Qt::white);
        drawText(QPoint(0, 0), kGreyText);
    } else {
        drawText(QPoint(0, 0), Qt::black);
    }

    if (item->menuItemType == QStyleOptionMenuItem::SubMenu) {
        // A small black triangle pointing at the submenu.
        const int cx = r.right() - 8, cy = r.top() + r.height() / 2;
        p->setPen(Qt::NoPen);
        p->setBrush(enabled ? QColor(Qt::black) : kGreyText);
        const QPoint arrow[3] = {{cx - 3, cy - 4}, {cx + 1, cy}, {cx - 3, cy + 4}};
        p->drawPolygon(arrow, 3);
    }

    // Drawn after the text, so that a label running to the item's edge cannot cut through the
    // frame.
    if (hot)
        frame(p, r, kItemHotFrame);

    if (item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked) {
        // Disabled is tested first because a disabled item has no gradient even when hot, and a
        // white tick is meant for the gradient.
        const QColor tick = !enabled ? kTickDisabled : hot ? QColor(Qt::white) : QColor(Qt::black);
        const int c = r.top() + r.height() / 2;
        // Three one-pixel strokes, one above the other, make a tick three pixels thick. The end
        // points named below are one past the last pixel painted. With c = 10 and i = 0 the pixels
        // go down through (7, 9), (8, 10), (9, 11) and up through (10, 12), (11, 11), (12, 10),
        // (13, 9), counted from x0.
        for (int i = 0; i < 3; ++i) {
            for (int k = 0; k < 3; ++k) // down from (x0 + 7, c − 1 + i) to (x0 + 10, c + 2 + i)
                p->fillRect(x0 + 7 + k, c - 1 + i + k, 1, 1, tick);
            for (int k = 0; k < 4; ++k) // up from (x0 + 10, c + 2 − i) to (x0 + 14, c − 2 − i)
                p->fillRect(x0 + 10 + k, c + 2 - i - k, 1, 1, tick);
        }
    }
}

void MenuStyle::drawBarItem(const QStyleOptionMenuItem* item, QPainter* p) const
{
    const QRect r = item->rect;
    const bool open = item->state & State_Sunken;
    // An open title can be flagged as selected too; open wins, so the tab and the hot frame are
    // not both drawn.
    const bool hot = (item->state & State_Selected) && !open;
    p->fillRect(r, kBarBackground);
    // The fill reaches one column into the place of the right-hand line, so the frame lines have
    // to follow it. No line is drawn along the bottom, where the popup joins on.
    if (open) {
        // A tab open at the bottom, joined to the popup below it.
        p->fillRect(r.left() + 1, r.top() + 2, r.width() - 4, r.height() - 2, kBarOpenFill);
        p->fillRect(r.left(), r.top() + 1, 1, r.height() - 1, kBarOpenFrame);
        p->fillRect(r.left(), r.top() + 1, r.width() - 3, 1, kBarOpenFrame);
        p->fillRect(r.right() - 3, r.top() + 1, 1, r.height() - 1, kBarOpenFrame);
    } else if (hot) {
        const QRect area = r.adjusted(0, 1, 0, -1);
        fillGradient(p, area.adjusted(1, 1, -1, -1), kBarHotTop, kBarHotBottom);
        frame(p, area, kBarHotFrame);
    }
    p->setFont(item->font);
    p->setPen(Qt::black);
    p->drawText(r.adjusted(kBarTextStart, 0, 0, 0),
                Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic,
                item->text);
}

QSize MenuStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                  const QWidget* widget) const
{
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (type == CT_MenuItem && item) {
        if (item->menuItemType == QStyleOptionMenuItem::Separator)
            return {kSeparatorWidth, kSeparatorHeight};
        // The label and the room around it; the menu adds the accelerators' column itself.
        const QFontMetrics metrics(item->font);
        // The ampersand only marks the mnemonic and takes no width when drawn, so it is removed
        // before measuring.
        QString label = labelOf(item->text);
        label.remove(QLatin1Char('&'));
        const bool accel = !accelOf(item->text).isEmpty();
        return {metrics.horizontalAdvance(label) + (accel ? kAccelGap : 0) + kIconColumn +
                    kAccelRightGap,
                metrics.height() + kItemPadding};
    }
    if (type == CT_MenuBarItem && item) {
        const QFontMetrics metrics(item->font);
        QString text = item->text;
        text.remove(QLatin1Char('&'));
        // The text is drawn kBarTextStart from the left, and counting that twice leaves the same
        // room on the right.
        return {metrics.horizontalAdvance(text) + 2 * kBarTextStart,
                metrics.height() + kItemPadding};
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

int MenuStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                           const QWidget* widget) const
{
    // With the margins and spacing at zero, items touch each other and the popup's frame, so the
    // icon column painted item by item reads as one unbroken strip.
    switch (metric) {
    case PM_MenuPanelWidth:
        return 3;
    case PM_MenuHMargin:
    case PM_MenuVMargin:
    case PM_MenuBarPanelWidth:
    case PM_MenuBarItemSpacing:
    case PM_MenuBarHMargin:
    case PM_MenuBarVMargin:
    case PM_MenuDesktopFrameWidth:
        return 0;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int MenuStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* returnData) const
{
    // Answered here so that hovering and the highlight on disabled items, which drawMenuItem has a
    // branch for, do not depend on the base style.
    switch (hint) {
    case SH_MenuBar_MouseTracking:
    case SH_Menu_MouseTracking:
        return 1;
    case SH_Menu_FlashTriggeredItem:
        return 0;
    case SH_Menu_AllowActiveAndDisabled: // a disabled item lights up too, with a frame only
        return 1;
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

} // namespace twinscope::app
