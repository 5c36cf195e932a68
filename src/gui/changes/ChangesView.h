#pragma once

#include <memory>
#include <thread>

#include <QColor>
#include <QFont>
#include <QWidget>

#include "core/changes/ChangeSet.h"
#include "core/changes/HunkGroups.h"
#include "core/pe/PeImage.h"

class QCheckBox;
class QLabel;
class QSplitter;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;

namespace twinscope::app {
class ControlRegistry;
}

namespace twinscope::changes {

class ChangesListingModel;

// The "Changes" tab: what really changed between the two files. A summary line, the list of
// changed functions (and sections with changed data), each with its hunks beneath it, and the
// chosen function's or hunk's two listings aligned side by side.
// The changes are found on a helper thread; the window stays in use meanwhile.
class ChangesView : public QWidget {
    Q_OBJECT
public:
    ChangesView(QWidget* parent, app::ControlRegistry& registry, const QFont& font, const QColor& highlight);
    ~ChangesView() override;

    // Shows the changes from `a` to `b`, finding them first unless they are shown already.
    void showFor(std::shared_ptr<const pe::PeImage> a, std::shared_ptr<const pe::PeImage> b);
    // Shows nothing: a file is missing.
    void clear();
    void setHighlightColour(const QColor& colour);

    bool busy() const { return worker_.joinable(); } // for tests: changes are being found

signals:
    void shown(); // the changes of the files last asked for are on view

private:
    void start();
    void found(unsigned generation, std::shared_ptr<const ChangeSet> changes);
    void select(const QTreeWidgetItem* item);
    // Widens the list beside the listing to show its columns whole, up to half the view; a
    // width the user dragged wider is kept.
    void fitListWidth();

    QLabel* summary_;
    QTreeWidget* list_;
    QSplitter* split_;
    QTableView* listing_;
    QCheckBox* markMoved_;
    QCheckBox* debugInfo_;
    ChangesListingModel* model_;

    std::shared_ptr<const pe::PeImage> a_, b_;       // what is asked for
    std::shared_ptr<const pe::PeImage> shownA_, shownB_; // what is on view
    std::shared_ptr<const ChangeSet> changes_;
    std::vector<HunkGroup> groups_;
    int digits_ = 8;
    unsigned generation_ = 0;
    std::thread worker_;
};

} // namespace twinscope::changes
