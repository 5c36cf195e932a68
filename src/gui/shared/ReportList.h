#pragma once

#include <utility>
#include <vector>

#include <QStandardItemModel>
#include <QTreeView>

namespace twinscope::app {

// A report-style list: columns with headers, whole rows selected one at a time, rows held by
// an item model and filled in one batch. Lists that take dropped files pass the dropped
// paths on, one per line.
class ReportList : public QTreeView {
    Q_OBJECT
public:
    struct Column {
        QString header;
        int width = 0;
    };
    // The rows are held by `model` (which the list takes over when it has no parent), or by a
    // plain item model when none is given.
    ReportList(QWidget* parent, const std::vector<Column>& columns, const QFont& font,
               QAbstractItemModel* model = nullptr);

    // The columns' titles, for a model of the list's own.
    static QStringList headers(const std::vector<Column>& columns);

    QStandardItemModel* rows() const { return model_; } // null with a model of its own
    void setAcceptsFiles(bool on);

    // The last column takes up whatever width the others leave, never less than it was
    // given, so that a row's background reaches the list's right edge.
    void setLastColumnFills(bool on);

    // Each column as wide as `needed` says (a width per column), never narrower than it was
    // given: so that what a file holds is read whole, while the list keeps its usual look. A
    // last column that fills the list takes the room the others leave, and at least `needed`.
    void fitColumnsTo(const std::vector<int>& needed);

    // Ctrl+C hands the selected row's cells, separated by tabs, to `rowCopied`.
    void setCopiesRows(bool on) { copiesRows_ = on; }
    QString rowText(int row) const;

    // Text shown in the middle of the list while it has no rows; empty for none.
    void setEmptyHint(const QString& hint);
    QString emptyHint() const { return hint_; }
    // The hint as painted now: the list's hint while it has no rows, otherwise nothing.
    QString shownHint() const;

signals:
    // The full paths of the dropped files, separated by line feeds.
    void filesDropped(const QString& paths);
    void rowCopied(const QString& text);

protected:
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void fitLastColumn();

    QStandardItemModel* model_;
    bool acceptsFiles_ = false;
    bool lastColumnFills_ = false;
    bool copiesRows_ = false;
    int lastColumnWidth_ = 0;
    std::vector<int> givenWidths_;
    QString hint_;
};

// The paths a drop carries: local files of a URI list (what file managers send), or plain
// text as it is. Several paths are separated by line feeds.
QString droppedPaths(const class QMimeData& data);

// A tooltip that shows `text` as it is: names and paths come from files, and a tooltip would
// take one that looks like markup ("<b>...") for rich text and render it.
QString plainToolTip(const QString& text);

} // namespace twinscope::app
