/*
 * Draws a file stretch as a vertical strip and turns pointer positions back into file offsets. yOf
 * and offsetAt are the two directions of one linear scale over the map's scanned stretch; painting
 * uses the first, clicks and tooltips the second. The setters store their value and ask for a
 * repaint, so the strip is drawn afresh from the map, the bands and the current offset. A click
 * sends out an offset only, leaving the choice of a region to the receiver.
 */
#include "gui/compare/DifferenceStrip.h"

#include <algorithm>

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "core/pe/NameText.h"

namespace twinscope::compare {

DifferenceStrip::DifferenceStrip(QWidget* parent) : QWidget(parent)
{
    setMinimumWidth(20);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Where the differences lie in the file: click to go to the nearest one"));
}

void DifferenceStrip::setMap(std::shared_ptr<const DifferenceMap> map, std::vector<MapBand> bands)
{
    map_ = std::move(map);
    bands_ = std::move(bands);
    update();
}

void DifferenceStrip::setCurrent(std::optional<std::uint64_t> offset1)
{
    current_ = offset1;
    update();
}

void DifferenceStrip::setHighlightColour(const QColor& colour)
{
    highlight_ = colour;
    update();
}

// Offsets outside the scanned stretch are drawn at its nearer end. With a track of 300 pixels, a
// start of 1024 and 3000 bytes scanned, offset 2524 lies 1500 in: 1500 * 300 / 3000 = 150, plus
// the margin of 4 gives y 154. The product is made in floating point, so it cannot wrap around.
int DifferenceStrip::yOf(std::uint64_t offset1) const
{
    if (!map_ || map_->scanCount == 0)
        return kMargin;
    const std::uint64_t from = map_->scanStart1;
    const std::uint64_t at = std::clamp(offset1, from, from + map_->scanCount) - from;
    return kMargin + static_cast<int>(static_cast<long double>(at) * track() / map_->scanCount);
}

// The reverse of yOf: y 154 in its example gives 150 * 3000 / 300 = 1500, so offset 2524.
// Positions in the margins count as the nearer end of the track, which is at least 1 and so can be
// divided by.
std::uint64_t DifferenceStrip::offsetAt(int y) const
{
    if (!map_ || map_->scanCount == 0)
        return 0;
    const int clamped = std::clamp(y - kMargin, 0, track());
    return map_->scanStart1 +
           static_cast<std::uint64_t>(static_cast<long double>(clamped) * map_->scanCount / track());
}

void DifferenceStrip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QRect inner(2, kMargin, width() - 4, track());
    p.fillRect(inner, QColor(0xF4, 0xF4, 0xF4));
    if (!map_)
        return;
    bool odd = false;
    for (const MapBand& band : bands_) {
        // At least one pixel high, so a band too short for the scale still shows.
        const int top = yOf(band.begin), bottom = std::max(yOf(band.end), top + 1);
        const QColor fill = band.code ? (odd ? QColor(0xD6, 0xE4, 0xF5) : QColor(0xC4, 0xD8, 0xF0))
                                      : (odd ? QColor(0xE6, 0xEE, 0xD8) : QColor(0xD8, 0xE6, 0xC6));
        p.fillRect(QRect(inner.left(), top, inner.width(), bottom - top), fill);
        odd = !odd;
    }
    // One mark per row of pixels: thousands of regions may share a row, and a real difference
    // there wins over build noise.
    std::vector<std::uint8_t> rows(std::size_t(height()), 0);
    for (const DifferenceRegion& r : map_->regions) {
        const int top = yOf(r.offset1), bottom = std::max(yOf(r.offset1 + r.length), top + 1);
        // The limits keep y inside rows: in a widget less than 8 pixels high the margin and the
        // track of 1 reach past the bottom. Taking the larger of 1 for noise and 2 for a real
        // difference makes the order of the regions irrelevant.
        for (int y = std::max(0, top); y < std::min(bottom, height()); ++y)
            rows[std::size_t(y)] = std::max<std::uint8_t>(rows[std::size_t(y)], r.noise ? 1 : 2);
    }
    for (int y = 0; y < height(); ++y)
        if (rows[std::size_t(y)] != 0)
            p.fillRect(QRect(inner.left() + 3, y, inner.width() - 6, 1),
                       rows[std::size_t(y)] == 2 ? highlight_.darker(160) : QColor(Qt::gray));
    if (current_) {
        const int y = yOf(*current_);
        p.setPen(QPen(Qt::black, 2));
        p.drawLine(0, y, width(), y);
        const QPoint arrow[3] = {{0, y - 4}, {5, y}, {0, y + 4}};
        p.setBrush(Qt::black);
        p.drawPolygon(arrow, 3);
    }
}

void DifferenceStrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && map_ && !map_->regions.empty())
        emit clicked(offsetAt(event->position().toPoint().y()));
}

bool DifferenceStrip::event(QEvent* event)
{
    // Replaces the general hint from the constructor once there is a map. A band's end is
    // exclusive, so an offset on the border of two adjoining bands is named after the second.
    if (event->type() == QEvent::ToolTip && map_) {
        // The section under the pointer and the offset it stands for.
        auto* help = static_cast<QHelpEvent*>(event);
        const std::uint64_t offset = offsetAt(help->pos().y());
        QString text = QStringLiteral("Offset %1").arg(offset, 8, 16, QLatin1Char('0')).toUpper();
        for (const MapBand& band : bands_)
            if (offset >= band.begin && offset < band.end)
                text += QStringLiteral(" in ") + QString::fromStdString(pe::shownName(band.name));
        QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}

} // namespace twinscope::compare
