#include "gui/shell/MainWindow.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include "core/hexdump/DumpSelection.h"
#include "core/hexdump/DumpText.h"
#include "core/pe/RowMarks.h"
#include "core/pe/SectionRows.h"
#include "gui/changes/ChangesView.h"
#include "gui/compare/DifferencesPanel.h"
#include "gui/compare/DisassemblyPanes.h"
#include "gui/compare/SectionsWindow.h"
#include "gui/hexdump/ColourPicker.h"
#include "gui/hexdump/HexDumpPane.h"
#include "gui/pe/FileViews.h"
#include "gui/pe/HeaderTreeList.h"
#include "gui/shared/Colour.h"
#include "gui/shared/CommandIds.h"
#include "gui/shared/Pictures.h"
#include "gui/shared/ReportList.h"
#include "gui/shared/UserInteraction.h"
#include "gui/shell/AboutBox.h"
#include "gui/shell/FileOpening.h"
#include "gui/shell/SettingsStore.h"

namespace twinscope::app {

namespace {

// The commands that compare the two files, enabled together once both slots hold a file.
constexpr std::initializer_list<int> kComparisonCommands{
    id::SectionsInformation, id::CompareFiles,           id::SaveDifferences,
    id::SaveDifferencesAs,   id::CompareRanges,          id::ToolSaveDifferences,
    id::ToolNextDifferent,   id::ToolSectionsInformation};

} // namespace

MainWindow::MainWindow(SettingsStore& settings, UserInteraction& interaction)
    : settings_(settings), interaction_(interaction)
{
    loadPictures();
    // The highlight colour and the always-on-top switch as stored; a colour of 0 means none.
    state_.highlightColour = highlightColourFromSetting(settings_.readSetting(kColorSetting));
    fonts_ = makeLayoutFonts();
    state_.onTop = onTopFromSetting(settings_.readSetting(kOnTopSetting));

    client_ = new QWidget(this);
    client_->resize(kBaseClientWidth, kBaseClientHeight);
    setCentralWidget(client_);
    buildMainWindow(this, client_, registry_, fonts_,
                    {settings_.readSetting(kFile0Setting), settings_.readSetting(kFile1Setting)},
                    state_.highlightColour);
    setWindowIcon(applicationIcon());
    std::array<pe::FileViews::Lists, 2> lists;
    for (int s = 0; s < 2; ++s)
        lists[std::size_t(s)] = {registry_.widgetAs<pe::HeaderTreeList>(id::FirstHeaderList + s),
                                 registry_.widgetAs<pe::HeaderTreeList>(id::FirstImportList + s),
                                 registry_.widgetAs<ReportList>(id::FirstExportList + s)};
    views_ = std::make_unique<pe::FileViews>(lists, toQColor(kRed));
    for (int slot = 0; slot < 2; ++slot) {
        hexPane(slot == 0 ? id::FirstHexPane : id::SecondHexPane)->setByteTip([this, slot](std::uint64_t offset) {
            return QString::fromStdString(session_.meaning(slot, offset).text);
        });
        connect(registry_.widgetAs<QLabel>(slot == 0 ? id::FirstMeaningLabel : id::SecondMeaningLabel),
                &QLabel::linkActivated, this, [this, slot] { followMeaning(slot); });
    }

    // "Exclude PE Header" is on at every start; it is not kept between runs.
    registry_.action(id::ExcludePeHeader)->setChecked(true);
    session_.setExcludeHeader(true);
    // "Ignore build noise" is kept, and off unless asked for: the plain walk is the default.
    const bool ignoreNoise = settingNumber(settings_.readSetting(kIgnoreNoiseSetting)) != 0;
    registry_.action(id::IgnoreBuildNoise)->setChecked(ignoreNoise);
    session_.setIgnoreNoise(ignoreNoise);

    // The Differences panel stands beside the panes, out of the way until asked for.
    differencesDock_ = new QDockWidget(QStringLiteral("Differences"), this);
    differencesDock_->setObjectName(QStringLiteral("DifferencesDock"));
    differencesDock_->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    differences_ = new compare::DifferencesPanel(differencesDock_, registry_, fonts_.courier8);
    differences_->setHighlightColour(toQColor(state_.highlightColour));
    registry_.addWidget(id::DifferencesPanel, differences_);
    differencesDock_->setWidget(differences_);
    addDockWidget(Qt::RightDockWidgetArea, differencesDock_);
    differencesDock_->hide();
    connect(differences_, &compare::DifferencesPanel::regionChosen, this, &MainWindow::showRegion);
    connect(differencesDock_, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        registry_.action(id::ViewDifferences)->setChecked(differencesDock_->isVisible());
        if (visible)
            refreshDifferences();
        else if (differencesDock_->isHidden())
            giveBackDifferencesWidth(); // closed by its own button
    });

    connectCommands();
    bindCommands();

    registerResizeRules(registry_, resizeRules_);
    client_->installEventFilter(this);
    setMinimumSize(kBaseClientWidth, kBaseClientHeight);
    resize(kBaseClientWidth, kBaseClientHeight + menuBar()->sizeHint().height());

    // Both values exist in the store from the first start on.
    settings_.writeSetting(kColorSetting, QString::number(state_.highlightColour),
                           SettingKind::Number);
    settings_.writeSetting(kOnTopSetting, QString::number(state_.onTop ? 1 : 0),
                           SettingKind::Number);
    applyAlwaysOnTop();

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        const QSize outer = frameGeometry().size().expandedTo(size());
        const QPoint topLeft = outer.width() > area.width() || outer.height() > area.height()
                                   ? area.topLeft()
                                   : area.center() - QPoint(outer.width() / 2, outer.height() / 2);
        move(topLeft);
    }
}

MainWindow::~MainWindow()
{
    // The controls go while everything their signals reach is still here: the Differences
    // panel (whose dock says it is hidden as it goes) first.
    delete differencesDock_;
    differencesDock_ = nullptr;
    differences_ = nullptr;
    delete panes_;
    panes_ = nullptr;
    for (QObject* control : client_->findChildren<QObject*>())
        control->disconnect(this);
    delete client_;
}

void MainWindow::connectCommands()
{
    for (int commandId : registry_.actionIds())
        connect(registry_.action(commandId), &QAction::triggered, this,
                [this, commandId] { dispatch(commandId); });

    auto* panel = registry_.widgetAs<QTabWidget>(id::MainPanel);
    connect(panel, &QTabWidget::currentChanged, this, &MainWindow::tabChanged);

    for (int field : {id::FirstPathField, id::SecondPathField})
        registry_.widget(field)->installEventFilter(this);
    colourButton()->installEventFilter(this);

    for (int listId : {id::FirstListing, id::SecondListing}) {
        auto* list = registry_.widgetAs<ReportList>(listId);
        const pe::Slot slot = listId == id::FirstListing ? pe::Slot::First : pe::Slot::Second;
        connect(list, &ReportList::filesDropped, this,
                [this, slot](const QString& paths) { files_->dropped(slot, paths); });
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(list, &QWidget::customContextMenuRequested, this,
                [this, listId](const QPoint& at) { showContextMenu(listId, at); });
    }
    for (int listId : {id::FirstHeaderList, id::SecondHeaderList, id::FirstImportList,
                       id::SecondImportList, id::FirstExportList, id::SecondExportList})
        connect(registry_.widgetAs<ReportList>(listId), &ReportList::rowCopied, this,
                [this](const QString& text) { interaction_.setClipboardText(text); });
    for (int paneId : {id::FirstHexPane, id::SecondHexPane}) {
        // The editor's own menu is never shown; the panes offer theirs only during a comparison.
        QWidget* pane = registry_.widget(paneId);
        pane->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(pane, &QWidget::customContextMenuRequested, this,
                [this, paneId](const QPoint& at) { showContextMenu(paneId, at); });
    }
}

void MainWindow::bindCommands()
{
    files_ = std::make_unique<FileCommands>(*this, settings_, interaction_);
    panes_ = new DisassemblyPanes(registry_, interaction_, this);
    using pe::Slot;
    auto bind = [this](std::initializer_list<int> ids, const std::function<void()>& run) {
        for (int i : ids)
            commands_[i] = run;
    };
    bind({id::OpenFirst, id::ToolOpenFirst}, [this] { files_->openWithDialog(Slot::First); });
    bind({id::OpenSecond, id::ToolOpenSecond}, [this] { files_->openWithDialog(Slot::Second); });
    bind({id::LastFirstFile}, [this] { files_->reopenLast(Slot::First); });
    bind({id::LastSecondFile}, [this] { files_->reopenLast(Slot::Second); });
    bind({id::OpenBoth}, [this] { files_->openBoth(); });
    bind({id::SaveDifferences, id::ToolSaveDifferences, id::LeftSaveDifferences,
          id::RightSaveDifferences},
         [this] { saveDifferences({}); });
    bind({id::SaveDifferencesAs}, [this] {
        const QString name = files_->chooseReportFile();
        if (!name.isEmpty())
            saveDifferences(name);
    });
    bind({id::Exit}, [this] { close(); });
    bind({id::AlwaysOnTop}, [this] { toggleAlwaysOnTop(); });
    bind({id::ExcludePeHeader}, [this] { toggleExcludeHeader(); });
    bind({id::IgnoreBuildNoise}, [this] { toggleIgnoreNoise(); });
    bind({id::About}, [this] { showAbout(); });
    bind({id::ViewDifferences}, [this] { toggleDifferences(); });
    using compare::Direction;
    bind({id::CompareFiles, id::ToolNextDifferent},
         [this] { compareStep(Direction::Forward, false); });
    bind({id::CompareBack}, [this] { compareStep(Direction::Back, false); });
    // The tool bar's step back first lets the header be skipped again.
    bind({id::ToolPreviousDifferent}, [this] { compareStep(Direction::Back, true); });
    bind({id::ViewVirtualAddress}, [this] { setAddressMode(compare::AddressMode::Va); });
    bind({id::ViewFileOffset}, [this] { setAddressMode(compare::AddressMode::Offset); });
    bind({id::LeftCopyAddress}, [this] { panes_->copyAddress(id::FirstListing); });
    bind({id::RightCopyAddress}, [this] { panes_->copyAddress(id::SecondListing); });
    bind({id::LeftCopyLine}, [this] { panes_->copyLine(id::FirstListing); });
    bind({id::RightCopyLine}, [this] { panes_->copyLine(id::SecondListing); });
    bind({id::LeftCopyOpcode}, [this] { panes_->copyOpcode(id::FirstListing); });
    bind({id::RightCopyOpcode}, [this] { panes_->copyOpcode(id::SecondListing); });
    bind({id::LeftCopyInstruction}, [this] { panes_->copyInstruction(id::FirstListing); });
    bind({id::RightCopyInstruction}, [this] { panes_->copyInstruction(id::SecondListing); });
    bind({id::LeftCopyAsHex}, [this] { copyDump(id::FirstHexPane, false); });
    bind({id::RightCopyAsHex}, [this] { copyDump(id::SecondHexPane, false); });
    bind({id::LeftCopyAsText}, [this] { copyDump(id::FirstHexPane, true); });
    bind({id::RightCopyAsText}, [this] { copyDump(id::SecondHexPane, true); });
    bind({id::SectionsInformation, id::ToolSectionsInformation},
         [this] { openSectionsWindow(compare::SectionsWindowForm::Viewer); });
    bind({id::CompareRanges}, [this] { openSectionsWindow(compare::SectionsWindowForm::Range); });
    bind({id::ColorScheme}, [this] { chooseColourFromMenu(); });
    // The picture part of the colour button does nothing; its arrow opens the colour picker.
    bind({id::ToolChooseColour}, [] {});
}

void MainWindow::dispatch(int commandId)
{
    if (busy_)
        return;
    const auto it = commands_.find(commandId);
    if (it != commands_.end())
        it->second();
}

bool MainWindow::runWork(const QString& label, const std::function<void(Progress&)>& work)
{
    busy_ = true;
    struct Done {
        MainWindow& window;
        ~Done()
        {
            window.busy_ = false;
            if (std::exchange(window.refreshPending_, false)) {
                window.refreshChanges();
                window.refreshDifferences();
            }
        }
    } done{*this};
    return interaction_.runLongWork(this, label, work);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (busy_) {
        event->ignore(); // the work still uses the files; its dialog's Cancel ends it
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::openFileInSlot(pe::Slot slot, const QString& path, bool fromStore)
{
    if (busy_)
        return;
    const int s = pe::slotIndex(slot);
    // The file is read first: a load cancelled by the user leaves the slot as it was.
    std::optional<pe::LoadResult> loaded;
    if (!path.isEmpty()) {
        const QString name = QFileInfo(path).fileName();
        const std::string local = localPath(path);
        runWork(QStringLiteral("Opening %1...").arg(name), [&](Progress& progress) {
            if (!progress.at(0, 1))
                return;
            pe::LoadResult result = pe::loadImage(local);
            if (progress.at(1, 1))
                loaded = std::move(result);
        });
        if (!loaded)
            return;
    }
    state_.path(slot) = path;
    // Releasing the slot's file also ends the comparison: cursor, history, header skip and
    // range start again, and no pane offers its menu until the next step.
    session_.setImage(s, nullptr);
    clearComparisonViews();
    // Its tables, marks and bounds were those of the file going away.
    closeSectionsWindow();
    if (loaded)
        showLoaded(slot, path, std::move(*loaded));
    panes_->showStartHint(session_.bothLoaded());
    setCompareBackEnabled(false);
    if (fromStore)
        return;
    settings_.writeSetting(lastFileSetting(pe::slotIndex(slot)), path, SettingKind::Text);
    // The item shows what the store holds, read back.
    const QString stored = settings_.readSetting(lastFileSetting(pe::slotIndex(slot)));
    registry_.action(slot == pe::Slot::First ? id::LastFirstFile : id::LastSecondFile)
        ->setText(lastFileMenuText(slot, stored));
}

void MainWindow::openFromCommandLine(const QStringList& paths)
{
    for (qsizetype i = 0; i < paths.size() && i < 2; ++i)
        openFileInSlot(i == 0 ? pe::Slot::First : pe::Slot::Second,
                       QDir::current().absoluteFilePath(paths[i]), false);
}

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
    if (out.columnHeader)
        panes_->setAddressHeaders(QString::fromLatin1(out.columnHeader->c_str()));
    if (out.disableCompareCommands) {
        setComparisonCommandsEnabled(false);
        panes_->showStartHint(false); // Ctrl+D no longer does anything
    }
    if (out.openSectionsWindow)
        openSectionsWindow(*out.openSectionsWindow);
    if (out.message)
        interaction_.showMessage(this, *out.message);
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
    hexPane(id::FirstHexPane)
        ->showDump(hexdump::renderDump(first.file->readable(view.first.dumpStart, view.first.dumpEnd),
                                       view.first.dumpStart, view.first.dumpEnd));
    hexPane(id::SecondHexPane)
        ->showDump(hexdump::renderDump(second.file->readable(view.second.dumpStart, view.second.dumpEnd),
                                       view.second.dumpStart, view.second.dumpEnd));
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
                                                          pane->selectionEnd());
    interaction_.setClipboardText(QString::fromLatin1(text.data(), qsizetype(text.size())));
}

void MainWindow::clearComparisonViews()
{
    panes_->clear();
    for (int paneId : {id::FirstHexPane, id::SecondHexPane})
        hexPane(paneId)->clearDump();
    for (int labelId : {id::FirstSectionLabel, id::SecondSectionLabel, id::FirstMeaningLabel,
                        id::SecondMeaningLabel, id::NoiseHiddenLabel})
        registry_.widgetAs<QLabel>(labelId)->clear();
}

void MainWindow::showLoaded(pe::Slot slot, const QString& path, pe::LoadResult result)
{
    const int s = pe::slotIndex(slot);
    auto* pathField = registry_.widgetAs<QLineEdit>(slot == pe::Slot::First ? id::FirstPathField
                                                                            : id::SecondPathField);
    if (const auto* error = std::get_if<pe::LoadError>(&result)) {
        if (*error == pe::LoadError::NotPe)
            pathField->clear();
        // The lists no longer show what the slot held, nor compare with it.
        views_->clear(s);
        views_->markDifferences();
        if (const auto message = pe::loadErrorMessage(*error))
            interaction_.showMessage(this, *message);
        // Nothing is compared while a slot holds no valid file.
        setComparisonCommandsEnabled(false);
        refreshChanges();
        refreshDifferences();
        return;
    }
    auto image = std::make_shared<const pe::PeImage>(std::move(std::get<pe::PeImage>(result)));
    if (slot == pe::Slot::First)
        registry_.widgetAs<QLabel>(id::ArchitectureLabel)
            ->setText(QString::fromLatin1(pe::archName(image->arch)));
    panels_[std::size_t(s)].fill(*image);
    views_->show(s, *image);
    views_->markDifferences();
    session_.setImage(s, std::move(image));
    fillInfoPanel(slot);
    if (session_.bothLoaded()) {
        setComparisonCommandsEnabled(true);
        setEnabledById({id::LastFirstFile, id::LastSecondFile, id::OpenBoth}, true);
        markInfoDifferences();
    }
    pathField->setText(path);
    pathField->setCursorPosition(0);
    panes_->clear();
    differences_->setCurrent(std::nullopt);
    refreshChanges();
    refreshDifferences();
}

void MainWindow::fillInfoPanel(pe::Slot slot)
{
    const int s = pe::slotIndex(slot);
    const pe::InfoPanel& panel = panels_[std::size_t(s)];
    for (std::size_t v = 0; v < pe::kInfoValueCount; ++v) {
        const auto value = static_cast<pe::InfoValue>(v);
        auto* caption = registry_.widgetAs<QLabel>(infoCaptionId(int(v), s));
        auto* text = registry_.widgetAs<QLabel>(infoValueId(int(v), s));
        caption->setText(QString::fromLatin1(pe::infoCaption(value)));
        text->setText(QString::fromStdString(panel[value].text));
        caption->setVisible(panel[value].visible);
        text->setVisible(panel[value].visible);
    }
}

void MainWindow::markInfoDifferences()
{
    const auto differs = pe::markInfoDifferences(panels_[0], panels_[1]);
    for (std::size_t v = 0; v < pe::kInfoValueCount; ++v) {
        if (!pe::isComparedInfoValue(static_cast<pe::InfoValue>(v)))
            continue;
        for (int s = 0; s < 2; ++s) {
            auto* text = registry_.widgetAs<QLabel>(infoValueId(int(v), s));
            QPalette p = text->palette();
            p.setColor(QPalette::WindowText, toQColor(differs[v] ? kRed : kBlack));
            text->setPalette(p);
        }
    }
}

void MainWindow::setEnabledById(std::initializer_list<int> ids, bool enabled)
{
    for (int i : ids)
        registry_.action(i)->setEnabled(enabled);
}

void MainWindow::setComparisonCommandsEnabled(bool enabled)
{
    setEnabledById(kComparisonCommands, enabled);
    // Images that cannot be compared byte for byte can still be compared by range: the way
    // there stays open while both slots hold a file.
    if (!enabled && session_.bothLoaded())
        setEnabledById({id::CompareRanges}, true);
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
        pe::sectionRows(first.sections), pe::sectionRows(second.sections), {}};
    tables.marks = pe::sectionCellDifferences(tables.first, tables.second);
    sectionsWindow_ =
        new compare::SectionsWindow(this, registry_, fonts_, form, tables, state_.highlightColour,
                                    session_.range(), first.fileSize(), second.fileSize());
    connect(sectionsWindow_, &compare::SectionsWindow::rangeOkRequested, this,
            &MainWindow::rangeOk);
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
        panes_->showStartHint(true);
    }
    if (sectionsWindow_)
        sectionsWindow_->showOkResult(result);
    refreshDifferences();
}

void MainWindow::applyHighlightColour(std::uint32_t colour)
{
    state_.highlightColour = colour;
    settings_.writeSetting(kColorSetting, QString::number(colour), SettingKind::Number);
    for (int paneId : {id::FirstHexPane, id::SecondHexPane})
        hexPane(paneId)->setHighlightColour(colour);
    panes_->setHighlightColour(toQColor(colour));
    registry_.widgetAs<changes::ChangesView>(id::ChangesView)->setHighlightColour(toQColor(colour));
    differences_->setHighlightColour(toQColor(colour));
    if (sectionsWindow_)
        sectionsWindow_->setHighlightColour(colour);
}

QToolButton* MainWindow::colourButton() const
{
    return qobject_cast<QToolButton*>(
        registry_.widgetAs<QToolBar>(id::ToolBar)
            ->widgetForAction(registry_.action(id::ToolChooseColour)));
}

bool MainWindow::onColourButtonArrow(const QPoint& at) const
{
    QToolButton* button = colourButton();
    QStyleOptionToolButton option;
    option.initFrom(button);
    option.subControls = QStyle::SC_ToolButton | QStyle::SC_ToolButtonMenu;
    option.features = QStyleOptionToolButton::MenuButtonPopup | QStyleOptionToolButton::HasMenu;
    option.iconSize = button->iconSize();
    return button->style()
        ->subControlRect(QStyle::CC_ToolButton, &option, QStyle::SC_ToolButtonMenu, button)
        .contains(at);
}

void MainWindow::openColourPicker()
{
    QToolButton* button = colourButton();
    auto* picker = new hexdump::ColourPicker(this, state_.highlightColour);
    connect(picker, &hexdump::ColourPicker::colourChosen, this, &MainWindow::colourPicked);
    connect(picker, &hexdump::ColourPicker::moreColoursRequested, this, [this] {
        if (const auto chosen = interaction_.chooseColour(this, state_.highlightColour))
            colourPicked(*chosen);
    });
    picker->popUpUnder(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
}

void MainWindow::colourPicked(std::uint32_t colour)
{
    applyHighlightColour(colour);
    registry_.action(id::ToolChooseColour)->setIcon(QIcon(colourButtonPicture(colour)));
}

void MainWindow::chooseColourFromMenu()
{
    const auto chosen = interaction_.chooseColour(this, state_.highlightColour);
    // Cancelled: the colour in use stands. It is the stored one, as every change is stored
    // at once; read back through the start-up rule, a stored black would turn into the default
    // green while the marks stay black.
    if (!chosen)
        return;
    applyHighlightColour(*chosen);
}

void MainWindow::setCompareBackEnabled(bool enabled)
{
    setEnabledById({id::CompareBack, id::ToolPreviousDifferent}, enabled);
}

void MainWindow::toggleAlwaysOnTop()
{
    state_.onTop = !state_.onTop;
    settings_.writeSetting(kOnTopSetting, QString::number(state_.onTop ? 1 : 0),
                           SettingKind::Number);
    applyAlwaysOnTop();
}

void MainWindow::applyAlwaysOnTop()
{
    registry_.action(id::AlwaysOnTop)->setChecked(state_.onTop);
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, state_.onTop);
    // Set on the window system's window directly: setWindowFlags() would hide the window and
    // show it anew, losing its activation and focus.
    overrideWindowFlags(flags);
    if (QWindow* native = windowHandle())
        native->setFlags(flags);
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
    for (int group = rows.parentOf(row); group >= 0; group = rows.parentOf(group))
        rows.setExpanded(group, true);
    const QModelIndex index = rows.index(rows.shownRowOf(row), 0);
    list->setCurrentIndex(index);
    list->scrollTo(index);
    list->setFocus();
}

void MainWindow::toggleIgnoreNoise()
{
    const bool on = !session_.ignoreNoise();
    session_.setIgnoreNoise(on);
    registry_.action(id::IgnoreBuildNoise)->setChecked(on);
    settings_.writeSetting(kIgnoreNoiseSetting, QString::number(on ? 1 : 0), SettingKind::Number);
}

void MainWindow::toggleExcludeHeader()
{
    const bool on = !session_.excludeHeader();
    session_.setExcludeHeader(on);
    registry_.action(id::ExcludePeHeader)->setChecked(on);
    refreshDifferences();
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

void MainWindow::toggleDifferences()
{
    const bool show = !differencesDock_->isVisible();
    // The window grows by the panel's width rather than squeezing the panes, as far as the
    // screen has room, and gives the same width back when the panel goes.
    const int width = differencesDock_->widget()->sizeHint().width();
    if (show) {
        differencesGrowth_ = 0;
        if (!isMaximized() && !isFullScreen()) {
            differencesGrowth_ = width;
            if (const QScreen* s = screen())
                differencesGrowth_ = std::clamp(s->availableGeometry().right() - frameGeometry().right(), 0, width);
            resize(size().width() + differencesGrowth_, size().height());
        }
    }
    differencesDock_->setVisible(show);
    if (!show)
        giveBackDifferencesWidth();
    if (show)
        resizeDocks({differencesDock_}, {width}, Qt::Horizontal);
    registry_.action(id::ViewDifferences)->setChecked(show);
}

void MainWindow::giveBackDifferencesWidth()
{
    if (differencesGrowth_ != 0 && !isMaximized() && !isFullScreen())
        resize(size().width() - differencesGrowth_, size().height());
    differencesGrowth_ = 0;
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
    if (session_.bothLoaded() && registry_.action(id::CompareFiles)->isEnabled())
        view->showFor(session_.sharedImage(0), session_.sharedImage(1));
    else
        view->clear();
}

void MainWindow::pointerOverPathField(int fieldId)
{
    if (state_.lastTipField == fieldId)
        return;
    // A path too long for its field shows whole in the tooltip.
    auto* field = registry_.widgetAs<QLineEdit>(fieldId);
    const QString text = field->text();
    field->setToolTip(text.size() >= 50 ? plainToolTip(text) : QString());
    state_.lastTipField = fieldId;
}

void MainWindow::showContextMenu(int controlId, const QPoint& at)
{
    if (!session_.comparisonActive())
        return;
    // Each pane's menu is its own child; `at` is in its viewport's coordinates.
    QWidget* control = registry_.widget(controlId);
    auto* menu = control->findChild<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
    if (!menu)
        return;
    auto* area = qobject_cast<QAbstractScrollArea*>(control);
    menu->popup((area ? area->viewport() : control)->mapToGlobal(at));
}

void MainWindow::saveDifferences(const QString& fileName)
{
    compare::SaveOutcome outcome;
    const std::string local = localPath(fileName);
    runWork(QStringLiteral("Writing the differences report..."), [&](Progress& progress) {
        outcome = session_.saveDifferences(local, compare::kReportMaxBlocks, false, false,
                                           compare::ReportFormat::Text, &progress);
    });
    if (outcome.cancelled)
        return; // nothing written, nothing changed
    if (outcome.disableCompareCommands) {
        setComparisonCommandsEnabled(false);
        panes_->showStartHint(false);
    }
    if (outcome.clearColumnHeaders)
        panes_->setAddressHeaders(QString());
    if (outcome.message)
        interaction_.showMessage(this, *outcome.message);
    if (outcome.warning) // an earlier report that could not be removed is out of date
        interaction_.showMessage(this, *outcome.warning);
    if (outcome.focus)
        focusOn(*outcome.focus);
}

void MainWindow::showAbout()
{
    auto* box = new AboutBox(this, registry_, fonts_, interaction_);
    box->open();
}

AboutBox* MainWindow::aboutBox() const
{
    return findChild<AboutBox*>();
}

compare::SectionsWindow* MainWindow::sectionsWindow() const
{
    return sectionsWindow_;
}

bool MainWindow::isPathField(const QObject* object) const
{
    return object == registry_.widget(id::FirstPathField) ||
           object == registry_.widget(id::SecondPathField);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == client_ && event->type() == QEvent::Resize) {
        const QSize size = static_cast<QResizeEvent*>(event)->size();
        resizeRules_.apply(size.width(), size.height());
    } else if (event->type() == QEvent::ShortcutOverride && isPathField(watched)) {
        // The window's shortcuts come first, as menu accelerators do: a path field with the
        // focus must not keep Ctrl+A (select all) from switching "Always on top".
        auto* key = static_cast<QKeyEvent*>(event);
        const QKeySequence pressed(key->keyCombination());
        for (int commandId : registry_.actionIds())
            if (registry_.action(commandId)->shortcut() == pressed) {
                key->ignore();
                return true;
            }
    } else if ((event->type() == QEvent::MouseButtonPress ||
                event->type() == QEvent::MouseButtonDblClick) &&
               watched == colourButton()) {
        // The button's arrow opens the colour picker (its own menu is never shown); its face
        // does nothing.
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton && onColourButtonArrow(press->position().toPoint())) {
            openColourPicker();
            return true;
        }
    } else if ((event->type() == QEvent::Enter || event->type() == QEvent::MouseMove) &&
               isPathField(watched)) {
        pointerOverPathField(watched == registry_.widget(id::FirstPathField) ? id::FirstPathField
                                                                             : id::SecondPathField);
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace twinscope::app
