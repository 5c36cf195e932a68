#include "gui/shell/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QTabWidget>
#include <QToolButton>

#include "gui/compare/DifferencesPanel.h"
#include "gui/compare/DisassemblyPanes.h"
#include "gui/compare/SectionsWindow.h"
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

// The window's frame: it builds itself, holds the one table from command ids to what they do,
// and routes events; each job it does lives in a file of its own (see MainWindow.h).

namespace twinscope::app {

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

    buildDifferencesDock();

    connectCommands();
    bindCommands();

    registerResizeRules(registry_, resizeRules_);
    client_->installEventFilter(this);
    setMinimumSize(kBaseClientWidth, kBaseClientHeight);
    // The main area is laid out for this width at least; a docked panel takes room beside it.
    client_->setMinimumWidth(kBaseClientWidth);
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
    bind({id::LoadFirstSymbols}, [this] { files_->loadSymbols(Slot::First); });
    bind({id::LoadSecondSymbols}, [this] { files_->loadSymbols(Slot::Second); });
    bind({id::CompareReleases}, [this] { openReleaseWindow(); });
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

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == client_ && event->type() == QEvent::Resize) {
        const QSize size = static_cast<QResizeEvent*>(event)->size();
        resizeRules_.apply(size.width(), size.height());
        fitHexPanes(true);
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
