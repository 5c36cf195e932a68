/*
 * Paints a listing cell in one pass: first the row's background, then the cell's text, then a
 * quieter comment in whatever width the text left over. Each stage depends on the one before,
 * since the comment's place comes from the measured text and its colour from the pen the text was
 * drawn with.
 */
#include "gui/shared/ListingDelegate.h"

#include <QPainter>

namespace twinscope::app {

void ListingDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const
{
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QPalette::ColorGroup group =
        option.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    // Selection wins over the row's own mark, so a marked row loses its mark colour while it is
    // selected.
    if (selected) {
        painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
    } else if (const QVariant back = index.data(Qt::BackgroundRole); back.isValid()) {
        painter->fillRect(option.rect, back.value<QColor>());
    }
    QString text = index.data(Qt::DisplayRole).toString();
    // The background is already filled here, so an empty cell still carries its row's mark; its
    // comment is not drawn either.
    if (text.isEmpty())
        return;
    const QRect room = option.rect.adjusted(3, 0, -3, 0);
    const QFontMetrics metrics(option.font);
    if (metrics.horizontalAdvance(text) > room.width())
        text = metrics.elidedText(text, Qt::ElideRight, room.width());
    painter->setFont(option.font);
    // A marked row brings its own text colour, readable on its mark.
    const QVariant fore = index.data(Qt::ForegroundRole);
    painter->setPen(selected         ? option.palette.color(group, QPalette::HighlightedText)
                    : fore.isValid() ? fore.value<QColor>()
                                     : option.palette.color(group, QPalette::Text));
    painter->drawText(room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);

    const QString comment = index.data(kListingCommentRole).toString();
    // Measured after eliding: with 200 pixels of room and a text of 120, the comment gets the
    // remaining 80.
    const int used = metrics.horizontalAdvance(text);
    if (comment.isEmpty() || used >= room.width())
        return;
    QRect rest = room.adjusted(used, 0, 0, 0);
    const QString shown = metrics.elidedText(QStringLiteral(" ; ") + comment, Qt::ElideRight, rest.width());
    QColor quiet = painter->pen().color();
    if (!selected)
        quiet.setAlphaF(0.6f);
    painter->setPen(quiet);
    painter->drawText(rest, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

} // namespace twinscope::app
