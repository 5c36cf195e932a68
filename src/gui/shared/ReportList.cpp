/*
 * Sets up a flat, read-only tree view as a list and adds column fitting, an empty-list hint,
 * tooltips for cut-off cells, row copying and file drops. Widths flow through fitLastColumn():
 * resizing the list or another column, or new needs from fitColumnsTo(), leads there, and it gives
 * the last column the remaining room. Copied rows and dropped paths leave as signals, so the list
 * itself touches neither clipboard nor files. The reading code goes through model(), so it works
 * alike with the list's own model and a given one.
 */
#include "gui/shared/ReportList.h"

#include <algorithm>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>
#include <QUrl>

namespace twinscope::app {

ReportList::ReportList(QWidget* parent, const std::vector<Column>& columns, const QFont& font,
                       QAbstractItemModel* model)
    : QTreeView(parent),
      model_(model ? nullptr : new QStandardItemModel(0, int(columns.size()), this))
{
    // A model that already has a parent stays with that owner, which must keep it alive while the
    // list shows it.
    if (model && !model->parent())
        model->setParent(this); // the rows go with their list
    setModel(model ? model : model_);
    setFont(font);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideRight);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    for (int c = 0; c < int(columns.size()); ++c) {
        // Only the list's own model takes its titles here; a given model supplies them itself. The
        // header's sections come from the model, so setModel() has to come before the widths are
        // set.
        if (model_)
            model_->setHeaderData(c, Qt::Horizontal, columns[std::size_t(c)].header);
        header()->resizeSection(c, columns[std::size_t(c)].width);
    }
    for (const Column& c : columns)
        givenWidths_.push_back(c.width);
    if (!columns.empty())
        lastColumnWidth_ = columns.back().width;
    // The last section is left out because fitLastColumn() resizes it, and that would call back
    // into this handler.
    connect(header(), &QHeaderView::sectionResized, this, [this](int section) {
        if (section != header()->count() - 1)
            fitLastColumn();
    });
}

QStringList ReportList::headers(const std::vector<Column>& columns)
{
    QStringList titles;
    for (const Column& c : columns)
        titles << c.header;
    return titles;
}

void ReportList::setLastColumnFills(bool on)
{
    lastColumnFills_ = on;
    const int last = header()->count() - 1;
    if (last < 0)
        return;
    // Its width follows the others, so dragging its own edge would only be undone.
    header()->setSectionResizeMode(last, on ? QHeaderView::Fixed : QHeaderView::Interactive);
    if (on)
        fitLastColumn();
    else
        header()->resizeSection(last, lastColumnWidth_);
}

void ReportList::fitColumnsTo(const std::vector<int>& needed)
{
    const int last = int(givenWidths_.size()) - 1;
    for (int c = 0; c <= last; ++c) {
        // A column without an entry in `needed` counts as 0 and falls back to its given width.
        // With 80 given, a need of 120 makes it 120 and a need of 50 leaves it at 80.
        const int want = c < int(needed.size()) ? needed[std::size_t(c)] : 0;
        const int given = givenWidths_[std::size_t(c)];
        if (c == last && lastColumnFills_) {
            // It takes the room the others leave anyway; only its text may make it wider.
            lastColumnWidth_ = want > 0 ? want : given;
        } else {
            header()->resizeSection(c, std::max(given, want));
        }
    }
    // Needed even though resizing a section also leads here: when only the last column's minimum
    // changed, no other section sends a signal.
    fitLastColumn();
}

// With a viewport of 600, other columns of 350 and a minimum of 200, the last column gets 250. At
// a viewport of 500 only 150 would remain, so it keeps 200.
void ReportList::fitLastColumn()
{
    const int last = header()->count() - 1;
    if (!lastColumnFills_ || last < 0)
        return;
    int others = 0;
    for (int c = 0; c < last; ++c)
        if (!header()->isSectionHidden(c))
            others += header()->sectionSize(c);
    // Narrower than the columns need, the list scrolls sideways as before rather than cut
    // the instruction text short.
    header()->resizeSection(last, std::max(lastColumnWidth_, viewport()->width() - others));
}

void ReportList::resizeEvent(QResizeEvent* event)
{
    QTreeView::resizeEvent(event);
    // The viewport's width also changes when a scroll bar comes or goes; that arrives here too.
    fitLastColumn();
}

void ReportList::setEmptyHint(const QString& hint)
{
    if (hint == hint_)
        return;
    hint_ = hint;
    viewport()->update();
}

QString ReportList::shownHint() const
{
    return model() && model()->rowCount() == 0 ? hint_ : QString();
}

void ReportList::paintEvent(QPaintEvent* event)
{
    QTreeView::paintEvent(event);
    const QString hint = shownHint();
    if (hint.isEmpty())
        return;
    // Painting goes to the viewport, after the base class, so the hint lies on top of the empty
    // list's background.
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect(), Qt::AlignCenter | Qt::TextWordWrap, hint);
}

bool ReportList::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QTreeView::viewportEvent(event);
    // A cell too narrow for its text shows the whole text as a tooltip, above the row's own
    // tooltip if it has one.
    const auto* help = static_cast<QHelpEvent*>(event);
    // Over blank space the index is invalid and both texts are empty, so a tooltip still showing
    // is hidden.
    const QModelIndex index = indexAt(help->pos());
    const QString text = index.data(Qt::DisplayRole).toString();
    const QString tip = index.data(Qt::ToolTipRole).toString();
    // An estimate of the width left for text: a 100 pixel cell with a margin of 2 leaves 100 - 4 -
    // 4 = 92.
    const int room = visualRect(index).width() - 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin) - 4;
    QStringList lines;
    if (index.isValid() && fontMetrics().horizontalAdvance(text) > room)
        lines << text;
    if (!tip.isEmpty())
        lines << tip;
    if (lines.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), plainToolTip(lines.join(u'\n')), viewport());
    return true;
}

// Hidden columns are included, and an empty cell keeps its tab, so the fields stay in their
// places.
QString ReportList::rowText(int row) const
{
    QStringList cells;
    for (int c = 0; c < model()->columnCount(); ++c)
        cells << model()->index(row, c).data(Qt::DisplayRole).toString();
    return cells.join(QLatin1Char('\t'));
}

void ReportList::keyPressEvent(QKeyEvent* event)
{
    // The view's own copy would take only the current cell, and straight to the clipboard.
    if (copiesRows_ && event->matches(QKeySequence::Copy)) {
        if (const QModelIndex current = currentIndex(); current.isValid())
            emit rowCopied(rowText(current.row()));
        // Taken even without a current row, so the view's own copy never runs while row copying is
        // on.
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void ReportList::setAcceptsFiles(bool on)
{
    acceptsFiles_ = on;
    setAcceptDrops(on);
    viewport()->setAcceptDrops(on);
    // DropOnly also keeps rows from being dragged out of the list.
    setDragDropMode(on ? QAbstractItemView::DropOnly : QAbstractItemView::NoDragDrop);
}

QString droppedPaths(const QMimeData& data)
{
    // URLs come before text when a drop carries both. One that is not a local file is passed on as
    // its full URL.
    if (data.hasUrls()) {
        QStringList paths;
        for (const QUrl& url : data.urls())
            paths << (url.isLocalFile() ? url.toLocalFile() : url.toString());
        return paths.join(QLatin1Char('\n'));
    }
    // A plain-text drop may end with a line break; that does not make a second file.
    QString text = data.text();
    // Handles both kinds of line ending: "a.exe\r\n" loses the line feed, then the carriage
    // return. Breaks between paths stay.
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

// The base class is not called in the drag and drop handlers: it would ask the model whether it
// takes the data, while here the list decides.
void ReportList::dragEnterEvent(QDragEnterEvent* event)
{
    if (acceptsFiles_ && (event->mimeData()->hasUrls() || event->mimeData()->hasText()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ReportList::dragMoveEvent(QDragMoveEvent* event)
{
    if (acceptsFiles_)
        event->acceptProposedAction();
    else
        event->ignore();
}

void ReportList::dropEvent(QDropEvent* event)
{
    if (!acceptsFiles_) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit filesDropped(droppedPaths(*event->mimeData()));
}

QString plainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // Escaping turns "<b>" into "&lt;b&gt;", and white-space:pre keeps the line breaks that
    // separate a cell's text from the row's tooltip.
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

} // namespace twinscope::app
