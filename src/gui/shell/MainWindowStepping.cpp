#include "gui/shell/MainWindow.h"

#include <algorithm>

#include <QAction>
#include <QLabel>
#include <QScreen>
#include <QTabWidget>

#include "core/hexdump/DumpSelection.h"
#include "core/hexdump/DumpText.h"
#include "gui/compare/DifferencesPanel.h"
#include "gui/compare/DisassemblyPanes.h"
#include "gui/hexdump/HexDumpPane.h"
#include "gui/shared/CommandIds.h"
#include "gui/shared/ReportList.h"
#include "gui/shared/UserInteraction.h"
#include "gui/shell/FileOpening.h"

// Stepping from difference to difference, and the views that show the one found: the two
// listings, the hex dumps, the section and meaning labels; and the report of them all.

namespace twinscope::app {

hexdump::HexDumpPane* MainWindow::hexPane(int paneId) const
{
    return static_cast<hexdump::HexDumpPane*>(registry_.widget(paneId));
}

void MainWindow::compareStep(compare::Direction direction, bool fromToolBar)
{
    compare::StepOutcome out;
    runWork(QStringLiteral("Searching for the next difference..."), [&](Progress& progress) {
        out = session_.compareStep(direction, fromToolBar, &progress);
    });
    // A step that ended before Cancel was heard is shown; a cancelled one changed nothing.
    if (!out.cancelled)
        applyStep(out);
}

void MainWindow::showRegion(std::size_t index)
{
    const compare::DifferenceMap* map = differences_->map();
    if (!map)
        return;
    compare::StepOutcome out = session_.showRegion(*map, index);
    out.focus.reset(); // the list keeps the keys, so that the next region is a key press away
    applyStep(out);
}

void MainWindow::applyStep(const compare::StepOutcome& out)
{
    // In this order: the difference, the column headers, the commands, the message, the focus.
    if (out.view) {
        showDifference(*out.view);
        registry_.widgetAs<QLabel>(id::NoiseHiddenLabel)
            ->setText(out.view->noiseHidden == 0
                          ? QString()
                          : QString::fromStdString(compare::noiseHiddenText(out.view->noiseHidden)));
        if (out.view->found)
            differences_->setCurrent(out.view->first.difference);
    }
    if (out.clearMarks) {
        panes_->clearMarks();
        for (int paneId : {id::FirstHexPane, id::SecondHexPane})
            hexPane(paneId)->clearMarks();
    }
    if (out.columnHeader)
        panes_->setAddressHeaders(QString::fromLatin1(out.columnHeader->c_str()));
    if (out.disableCompareCommands) {
        setComparisonCommandsEnabled(false);
        panes_->showStartHint({}); // Ctrl+D no longer does anything
    }
    if (out.openSectionsWindow)
        openSectionsWindow(*out.openSectionsWindow);
    if (out.message)
        interaction_.showMessage(this, *out.message, QString::fromStdString(out.messageNote));
    if (out.focus)
        focusOn(*out.focus);
}

void MainWindow::focusOn(compare::FocusTarget target)
{
    registry_
        .widget(target == compare::FocusTarget::SecondListing ? id::SecondListing
                                                              : id::SecondHexPane)
        ->setFocus();
}

void MainWindow::showDifference(const compare::DifferenceView& view)
{
    setCompareBackEnabled(view.compareBackEnabled);
    if (!view.found)
        return; // the panes keep what they showed
    const pe::PeImage& first = *session_.image(0);
    const pe::PeImage& second = *session_.image(1);
    panes_->show(view.first, first, view.second, second, session_.addressMode(), view.scrollLines);
    for (int slot = 0; slot < 2; ++slot) {
        // A file past 4 GiB has its offsets written whole, in a wider column.
        const pe::PeImage& image = slot == 0 ? first : second;
        const auto& side = slot == 0 ? view.first : view.second;
        const int digits = hexdump::dumpOffsetDigits(image.fileSize());
        hexPane(slot == 0 ? id::FirstHexPane : id::SecondHexPane)
            ->showDump(hexdump::renderDump(image.file->readable(side.dumpStart, side.dumpEnd), side.dumpStart,
                                           side.dumpEnd, digits),
                       digits);
    }
    fitHexPanes();
    for (int slot = 0; slot < 2; ++slot) {
        const auto& side = slot == 0 ? view.first : view.second;
        // Each highlighted row says what its bytes are.
        std::vector<QString> tips(side.rows.size());
        for (std::size_t r = 0; r < side.rows.size(); ++r)
            if (side.rows[r].highlight && !side.rows[r].blank)
                tips[r] = QString::fromStdString(session_.meaning(slot, side.rows[r].offset).text);
        panes_->setRowTips(slot == 0 ? id::FirstListing : id::SecondListing, tips);
        const pe::Meaning found = session_.meaning(slot, side.difference);
        const QString meaning = QString::fromStdString(found.text);
        auto* label = registry_.widgetAs<QLabel>(slot == 0 ? id::FirstMeaningLabel : id::SecondMeaningLabel);
        const pe::MeaningLink link = found.link;
        state_.meaningLinks[std::size_t(slot)] = link;
        const bool linked = link.tab != pe::MeaningTab::None;
        label->setText(linked ? QStringLiteral("<a href=\"#\">%1</a>").arg(meaning.toHtmlEscaped())
                              : meaning.toHtmlEscaped());
        label->setToolTip(plainToolTip(linked ? meaning + QStringLiteral(" (click to show its row)") : meaning));
    }
    registry_.widgetAs<QLabel>(id::FirstSectionLabel)->setText(QString::fromStdString(view.label1));
    registry_.widgetAs<QLabel>(id::SecondSectionLabel)
        ->setText(QString::fromStdString(view.label2));
    if (view.tab)
        registry_.widgetAs<QTabWidget>(id::MainPanel)->setCurrentIndex(static_cast<int>(*view.tab));
}

void MainWindow::setAddressMode(compare::AddressMode mode)
{
    registry_.action(id::ViewVirtualAddress)->setChecked(mode == compare::AddressMode::Va);
    registry_.action(id::ViewFileOffset)->setChecked(mode == compare::AddressMode::Offset);
    panes_->switchBoth(mode);
    session_.setAddressMode(mode);
}

void MainWindow::copyDump(int paneId, bool asText)
{
    const hexdump::HexDumpPane* pane = hexPane(paneId);
    if (!asText) {
        interaction_.setClipboardText(pane->selectedText());
        return;
    }
    const std::string text = hexdump::selectedBytesAsText(pane->dumpText(), pane->selectionStart(),
                                                          pane->selectionEnd(), pane->offsetDigits());
    interaction_.setClipboardText(QString::fromLatin1(text.data(), qsizetype(text.size())));
}

void MainWindow::clearComparisonViews()
{
    panes_->clear();
    for (int paneId : {id::FirstHexPane, id::SecondHexPane})
        hexPane(paneId)->clearDump();
    fitHexPanes();
    for (int labelId : {id::FirstSectionLabel, id::SecondSectionLabel, id::FirstMeaningLabel,
                        id::SecondMeaningLabel, id::NoiseHiddenLabel})
        registry_.widgetAs<QLabel>(labelId)->clear();
}

void MainWindow::fitHexPanes(bool placed)
{
    hexdump::HexDumpPane* panes[2] = {hexPane(id::FirstHexPane), hexPane(id::SecondHexPane)};
    QLabel* headers[2] = {registry_.widgetAs<QLabel>(id::FirstDumpHeader),
                          registry_.widgetAs<QLabel>(id::SecondDumpHeader)};
    bool wide = false;
    for (int slot = 0; slot < 2; ++slot) {
        const int digits = panes[slot]->offsetDigits();
        headers[slot]->setText(QString::fromStdString(hexdump::dumpHeader(slot == 0, digits)));
        wide = wide || digits != hexdump::kDumpOffsetDigits;
    }
    // Ordinary dumps fit where the rules put the panes.
    if (!wide && !hexPanesMoved_ && hexGrowth_ == 0)
        return;
    if (!placed)
        resizeRules_.apply(client_->width(), client_->height());
    if (hexPanesMoved_) // the first header keeps its place whatever the window's size
        headers[0]->setGeometry(firstDumpHeaderPlace_);
    hexPanesMoved_ = false;
    if (!wide) {
        // The width the window took for wide lines goes back.
        if (hexGrowth_ != 0 && !isMaximized() && !isFullScreen())
            resize(size().width() - hexGrowth_, size().height());
        hexGrowth_ = 0;
        return;
    }
    int lack[2], spare[2];
    for (int slot = 0; slot < 2; ++slot) {
        const int need = panes[slot]->lineFitWidth(), width = panes[slot]->width();
        lack[slot] = std::max(0, need - width);
        spare[slot] = std::max(0, width - need);
    }
    // Both panes short of room together: the window grows, once, by what the panes lack (they
    // take their share of any growth), as far as the screen has room; the panes are fitted
    // again when it has.
    const int shortBy = lack[0] + lack[1] - spare[0] - spare[1];
    if (shortBy > 0 && hexGrowth_ == 0 && !isMaximized() && !isFullScreen()) {
        const int both = panes[0]->width() + panes[1]->width();
        int grow = both > 0 ? (shortBy * client_->width() + both - 1) / both + 1 : 0;
        if (const QScreen* s = screen())
            grow = std::clamp(s->availableGeometry().right() - frameGeometry().right(), 0, grow);
        if (grow > 0) {
            hexGrowth_ = grow;
            resize(size().width() + grow, size().height());
            return;
        }
    }
    // The border between the panes moves towards the one with room to spare, and the headers'
    // edges with it.
    const int move = std::min(lack[0], spare[1]) - std::min(lack[1], spare[0]); // rightwards
    if (move == 0)
        return;
    firstDumpHeaderPlace_ = headers[0]->geometry();
    for (QWidget* w : {static_cast<QWidget*>(panes[0]), static_cast<QWidget*>(headers[0])})
        w->resize(w->width() + move, w->height());
    for (QWidget* w : {static_cast<QWidget*>(panes[1]), static_cast<QWidget*>(headers[1])})
        w->setGeometry(w->x() + move, w->y(), w->width() - move, w->height());
    hexPanesMoved_ = true;
}

void MainWindow::setCompareBackEnabled(bool enabled)
{
    setEnabledById({id::CompareBack, id::ToolPreviousDifferent}, enabled);
}

void MainWindow::saveDifferences(const QString& fileName, bool allBlocks)
{
    compare::SaveOutcome outcome;
    const std::string local = localPath(fileName);
    // Every block is counted, also past the limit, so that the user knows what saving them all
    // would take.
    runWork(QStringLiteral("Writing the differences report..."), [&](Progress& progress) {
        outcome = allBlocks ? session_.saveAllDifferences(local, &progress)
                            : session_.saveDifferences(local, compare::kReportMaxBlocks, true, false,
                                                       compare::ReportFormat::Text, &progress);
    });
    if (outcome.cancelled)
        return; // nothing written, nothing changed
    if (!outcome.saveAllChoice.empty() && outcome.message) {
        const bool all = interaction_.offerChoice(this, *outcome.message, QString::fromStdString(outcome.messageNote),
                                                  QString::fromStdString(outcome.saveAllChoice));
        if (outcome.warning)
            interaction_.showMessage(this, *outcome.warning);
        if (all)
            saveDifferences(fileName, true);
        else if (outcome.focus)
            focusOn(*outcome.focus);
        return;
    }
    if (outcome.disableCompareCommands) {
        setComparisonCommandsEnabled(false);
        panes_->showStartHint({});
    }
    if (outcome.clearColumnHeaders)
        panes_->setAddressHeaders(QString());
    if (outcome.message)
        interaction_.showMessage(this, *outcome.message, QString::fromStdString(outcome.messageNote));
    if (outcome.warning) // an earlier report that could not be removed is out of date
        interaction_.showMessage(this, *outcome.warning);
    if (outcome.focus)
        focusOn(*outcome.focus);
}

} // namespace twinscope::app
