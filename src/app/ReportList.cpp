/*
 * A read-only list of rows in columns, built on a flat tree view, that can also take dropped
 * files. It opens nothing itself: a drop is turned into text, one path per line, and handed on
 * through the filesDropped signal. One flag, set together with Qt's own drop settings, is what the
 * drag and drop handlers ask before they accept an event.
 */
#include "app/ReportList.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QUrl>

namespace twinscope::app {

ReportList::ReportList(QWidget* parent, const std::vector<Column>& columns, const QFont& font)
    : QTreeView(parent), model_(new QStandardItemModel(0, int(columns.size()), this))
{
    setModel(model_);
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
        model_->setHeaderData(c, Qt::Horizontal, columns[std::size_t(c)].header);
        header()->resizeSection(c, columns[std::size_t(c)].width);
    }
}

// Takes out the rows alone: the model's clear() would drop the column headers with them.
void ReportList::clearRows() { model_->removeRows(0, model_->rowCount()); }

void ReportList::setAcceptsFiles(bool on)
{
    acceptsFiles_ = on;
    setAcceptDrops(on);
    // Drag events reach an item view through its viewport, so that widget has to accept drops too.
    viewport()->setAcceptDrops(on);
    setDragDropMode(on ? QAbstractItemView::DropOnly : QAbstractItemView::NoDragDrop);
}

QString droppedPaths(const QMimeData& data)
{
    if (data.hasUrls()) {
        QStringList paths;
        for (const QUrl& url : data.urls())
            paths << (url.isLocalFile() ? url.toLocalFile() : url.toString());
        return paths.join(QLatin1Char('\n'));
    }
    // A plain-text drop may end with a line break; that does not make a second file.
    QString text = data.text();
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

void ReportList::dragEnterEvent(QDragEnterEvent* event)
{
    if (acceptsFiles_ && (event->mimeData()->hasUrls() || event->mimeData()->hasText()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ReportList::dragMoveEvent(QDragMoveEvent* event)
{
    // The kind of data was checked on entry, so only the flag is asked again here.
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

} // namespace twinscope::app
