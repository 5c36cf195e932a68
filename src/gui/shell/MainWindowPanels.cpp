#include "gui/shell/MainWindow.h"

#include <algorithm>

#include <QAction>
#include <QDockWidget>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>

#include "core/compare/FileVerdicts.h"
#include "core/pe/RowMarks.h"
#include "core/pe/SectionRows.h"
#include "gui/changes/ChangesView.h"
#include "gui/compare/DifferencesPanel.h"
#include "gui/compare/DisassemblyPanes.h"
#include "gui/compare/SectionsWindow.h"
#include "gui/pe/HeaderTreeList.h"
#include "gui/shared/Colour.h"
#include "gui/shared/CommandIds.h"
#include "gui/shared/ReportList.h"
#include "gui/shared/UserInteraction.h"
#include "gui/shell/SidePanelPlace.h"

// The panels around the listings: the tabs, the Differences panel, the Changes tab and the
// sections window with its range form.

namespace twinscope::app {

void MainWindow::buildDifferencesDock()
{
    // The Differences panel stands beside the panes, out of the way until asked for.
    differencesDock_ = new QDockWidget(QStringLiteral("Differences"), this);
    differencesDock_->setObjectName(QStringLiteral("DifferencesDock"));
    differencesDock_->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                                  QDockWidget::DockWidgetFloatable);
    differences_ = new compare::DifferencesPanel(differencesDock_, registry_, fonts_.courier8);
    differences_->setHighlightColour(toQColor(state_.highlightColour));
    registry_.addWidget(id::DifferencesPanel, differences_);
    differencesDock_->setWidget(differences_);
    addDockWidget(Qt::RightDockWidgetArea, differencesDock_);
    differencesDock_->hide();
    connect(differences_, &compare::DifferencesPanel::regionChosen, this, &MainWindow::showRegion);
    // Beside the panes only: above or below them it would take the listings' height.
    differencesDock_->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    // Docked again by the user, it must not squeeze the main area either: the window grows for
    // it as when it opens, or, where the screen has no room, it floats again. Floated, it
    // leaves the window its own minimum. (Queued: the dock is still being moved.)
    connect(differencesDock_, &QDockWidget::topLevelChanged, this, [this](bool floating) {
        if (floating) {
            setMinimumWidth(kBaseClientWidth);
            return;
        }
        QTimer::singleShot(0, this, [this] {
            if (differencesDock_->isVisible() && !differencesDock_->isFloating())
                placeDifferencesPanel();
        });
    });
    connect(differencesDock_, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        registry_.action(id::ViewDifferences)->setChecked(differencesDock_->isVisible());
        if (visible)
            refreshDifferences();
        else if (differencesDock_->isHidden())
            giveBackDifferencesWidth(); // closed by its own button
    });
}

void MainWindow::tabChanged(int index)
{
    state_.activeTab = index;
    session_.setActiveTab(index == 0   ? compare::ViewTab::Disasm
                          : index == 1 ? compare::ViewTab::HexDump
                                       : compare::ViewTab::Other);
    if (index == 0)
        registry_.widget(id::SecondListing)->setFocus();
    else if (index == 1)
        registry_.widget(id::SecondHexPane)->setFocus();
    refreshChanges();
}

void MainWindow::followMeaning(int slot)
{
    const pe::MeaningLink link = state_.meaningLinks[std::size_t(slot)];
    auto* tabs = registry_.widgetAs<QTabWidget>(id::MainPanel);
    const int row = static_cast<int>(link.row);
    if (link.tab == pe::MeaningTab::Export) {
        tabs->setCurrentIndex(4);
        auto* list = registry_.widgetAs<ReportList>(id::FirstExportList + slot);
        const QModelIndex index = list->model()->index(row, 0);
        list->setCurrentIndex(index);
        list->scrollTo(index);
        list->setFocus();
        return;
    }
    if (link.tab != pe::MeaningTab::Header && link.tab != pe::MeaningTab::Import)
        return;
    tabs->setCurrentIndex(link.tab == pe::MeaningTab::Header ? 2 : 3);
    auto* list = registry_.widgetAs<pe::HeaderTreeList>(
        (link.tab == pe::MeaningTab::Header ? id::FirstHeaderList : id::FirstImportList) + slot);
    pe::TreeListModel& rows = list->treeRows();
    if (row >= rows.allRowCount())
        return;
    const QModelIndex index = rows.index(rows.reveal(row), 0);
    list->setCurrentIndex(index);
    list->scrollTo(index);
    list->setFocus();
}

void MainWindow::toggleDifferences()
{
    if (differencesDock_->isVisible()) {
        differencesDock_->hide(); // the width it took goes back as it says it is hidden
        registry_.action(id::ViewDifferences)->setChecked(false);
        return;
    }
    differencesGrowth_ = 0;
    differencesShift_ = 0;
    placeDifferencesPanel();
    registry_.action(id::ViewDifferences)->setChecked(true);
}

void MainWindow::placeDifferencesPanel()
{
    // The main area keeps the width it is laid out for: the panel takes room beside it, the
    // window grows into the screen for it, and where the screen is too narrow it floats.
    SidePanelRoom room;
    const QScreen* s = screen();
    room.screen = s ? s->availableGeometry() : QRect(frameGeometry().topLeft(), QSize(1 << 20, 1 << 20));
    room.frame = frameGeometry();
    room.windowWidth = width();
    room.clientWidth = client_->width(); // the main area alone, also when the panel is docked
    room.frameExtra = std::max(0, frameGeometry().width() - width());
    room.minimumClient = kBaseClientWidth;
    room.separator = style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, this);
    room.panelPreferred = differencesDock_->sizeHint().width();
    room.panelMinimum = differencesDock_->minimumSizeHint().width();
    room.fixedSize = isMaximized() || isFullScreen();
    const SidePanelPlace place = placeSidePanel(room);
    if (place.floating) {
        setMinimumWidth(kBaseClientWidth);
        differencesDock_->setFloating(true);
        differencesDock_->show();
        // The rectangle is the outer one: move() places a window's frame.
        const QSize frame = differencesDock_->frameGeometry().size() - differencesDock_->size();
        differencesDock_->resize(place.floatGeometry.size() - frame);
        differencesDock_->move(place.floatGeometry.topLeft());
        return;
    }
    differencesDock_->setFloating(false);
    setMinimumWidth(dockedMinimumWidth());
    if (!room.fixedSize) {
        // Given back when the panel goes; a panel docked again adds to what it took before.
        differencesGrowth_ += place.windowWidth - width();
        differencesShift_ += frameGeometry().x() - place.windowX;
        move(place.windowX, y());
        resize(place.windowWidth, height());
    }
    differencesDock_->show();
    resizeDocks({differencesDock_}, {place.panelWidth}, Qt::Horizontal);
}

int MainWindow::dockedMinimumWidth() const
{
    return kBaseClientWidth + style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, this) +
           differencesDock_->minimumSizeHint().width();
}

void MainWindow::giveBackDifferencesWidth()
{
    setMinimumWidth(kBaseClientWidth);
    if (differencesGrowth_ != 0 && !isMaximized() && !isFullScreen()) {
        resize(size().width() - differencesGrowth_, size().height());
        move(x() + differencesShift_, y());
    }
    differencesGrowth_ = 0;
    differencesShift_ = 0;
}

void MainWindow::refreshDifferences()
{
    if (busy_) {
        refreshPending_ = true;
        return;
    }
    if (!differencesDock_->isVisible())
        return; // mapped when the panel is looked at
    if (const auto extent = session_.mapExtent())
        differences_->showFor(session_.sharedImage(0), session_.sharedImage(1), *extent);
    else
        differences_->clear(QString::fromStdString(session_.noMapText()));
}

void MainWindow::refreshChanges()
{
    if (busy_) {
        refreshPending_ = true;
        return;
    }
    auto* panel = registry_.widgetAs<QTabWidget>(id::MainPanel);
    auto* view = registry_.widgetAs<changes::ChangesView>(id::ChangesView);
    if (panel->currentWidget() != view->parentWidget())
        return; // found when the tab is looked at
    // The changes depend on the two files alone, not on whether they may be walked in lockstep:
    // files too different for that are where this tab is needed most.
    if (session_.bothLoaded())
        view->showFor(session_.sharedImage(0), session_.sharedImage(1));
    else
        view->clear();
}

void MainWindow::openSectionsWindow(compare::SectionsWindowForm form)
{
    if (!session_.bothLoaded())
        return;
    // Each opening builds the window anew from the files and the range as they are now. The
    // old one goes at once (not when events are next processed): its controls give their ids
    // to the new one.
    closeSectionsWindow();
    const pe::PeImage& first = *session_.image(0);
    const pe::PeImage& second = *session_.image(1);
    compare::SectionsWindow::Tables tables{
        pe::sectionRows(first.sections), pe::sectionRows(second.sections), {}, {}};
    tables.marks = pe::sectionCellDifferences(tables.first, tables.second);
    if (form == compare::SectionsWindowForm::Warning)
        tables.mismatches = compare::mismatchText(compare::compatibilityMismatches(first, second));
    sectionsWindow_ =
        new compare::SectionsWindow(this, registry_, fonts_, form, tables, state_.highlightColour,
                                    session_.range(), first.fileSize(), second.fileSize());
    connect(sectionsWindow_, &compare::SectionsWindow::rangeOkRequested, this,
            &MainWindow::rangeOk);
    // Queued: both close the window whose button sent them.
    connect(
        sectionsWindow_, &compare::SectionsWindow::changesRequested, this,
        [this] {
            closeSectionsWindow();
            auto* tabs = registry_.widgetAs<QTabWidget>(id::MainPanel);
            tabs->setCurrentIndex(tabs->indexOf(registry_.widget(id::ChangesView)->parentWidget()));
            registry_.widget(id::ChangesList)->setFocus();
        },
        Qt::QueuedConnection);
    connect(
        sectionsWindow_, &compare::SectionsWindow::rangeFormRequested, this,
        [this] { openSectionsWindow(compare::SectionsWindowForm::Range); }, Qt::QueuedConnection);
    sectionsWindow_->show();
    sectionsWindow_->activateWindow();
}

void MainWindow::closeSectionsWindow()
{
    delete sectionsWindow_.data();
}

void MainWindow::rangeOk(const QString& start1, const QString& start2, const QString& size)
{
    const compare::RangeOkResult result =
        session_.rangeOk(start1.toStdString(), start2.toStdString(), size.toStdString());
    if (result.message)
        interaction_.showMessage(sectionsWindow_, *result.message);
    if (result.enableCompareCommands) {
        setComparisonCommandsEnabled(true);
        panes_->showStartHint(QString::fromLatin1(session_.startHint().c_str()));
    }
    if (sectionsWindow_)
        sectionsWindow_->showOkResult(result);
    refreshDifferences();
}

} // namespace twinscope::app
