/*
 * Builds a fixed-size dialog that lists the sections of two files and, depending on its form, only
 * shows them, adds a warning, or lets the user enter a range to compare. The constructor lays out
 * the controls, fills both lists and then colours the marked cells. In the Range form each edit
 * runs through inputEdited, which filters the text and caps it to bounds taken from the file sizes
 * and the other inputs. OK only emits the three texts; the receiver's verdict comes back through
 * showOkResult, which may correct the size, move the focus or close the window.
 */
#include "gui/compare/SectionsWindow.h"

#include <algorithm>

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTimer>

#include "core/compare/RangeRules.h"
#include "core/hexdump/ColourPalette.h"
#include "core/pe/NameText.h"
#include "gui/shared/Colour.h"
#include "gui/shared/CommandIds.h"
#include "gui/shared/ControlRegistry.h"
#include "gui/shared/LayoutFonts.h"
#include "gui/shared/ReportList.h"

namespace twinscope::compare {

namespace app = twinscope::app;
namespace id = twinscope::app::id;

namespace {

// Must stay the index of the raw data pointer in cellText and of the "Offset" column in makeList,
// since a double-click copies this cell into a start input.
constexpr int kOffsetColumn = 3;

QString cellText(const pe::SectionRow& row, int column)
{
    switch (column) {
    case 0:
        return QString::fromStdString(pe::shownName(row.name));
    case 1:
        return QString::fromLatin1(row.virtualAddress);
    case 2:
        return QString::fromLatin1(row.virtualSize);
    case 3:
        return QString::fromLatin1(row.pointerToRawData);
    case 4:
        return QString::fromLatin1(row.sizeOfRawData);
    case 5:
        return QString::fromLatin1(row.characteristics);
    default:
        return QString::fromStdString(pe::shownName(row.longName));
    }
}

} // namespace

SectionsWindow::SectionsWindow(QWidget* owner, app::ControlRegistry& registry,
                               const app::LayoutFonts& fonts, SectionsWindowForm form,
                               const Tables& tables, std::uint32_t highlightColour,
                               const RangeSettings& range, std::uint64_t fileSize1,
                               std::uint64_t fileSize2)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), form_(form)
{
    // The window deletes itself once closed, so it has to be created with new, and a plain pointer
    // to it is not valid after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Sections Information"));
    // The warning form is as tall as the range form: beneath the warning it says what still
    // works for such files.
    setFixedSize(625, form == SectionsWindowForm::Viewer ? 470 : 500);
    registry.addWidget(id::SectionsWindow, this);
    // Stored before the range controls are built, because the bounds of their inputs are computed
    // from these sizes.
    fileSizes_[0] = fileSize1;
    fileSizes_[1] = fileSize2;

    registry.place(new QGroupBox(QStringLiteral("First file [HEX]"), this), id::FirstSectionsFrame,
                   5, 12, 615, 190);
    registry.place(new QGroupBox(QStringLiteral("Second file [HEX]"), this),
                   id::SecondSectionsFrame, 5, 215, 615, 193);
    auto* ok = registry.place(new QPushButton(QStringLiteral("OK"), this), id::SectionsOk, 530, 425,
                              80, 20);
    auto* cancel = registry.place(new QPushButton(QStringLiteral("Cancel"), this),
                                  id::SectionsCancel, 440, 425, 80, 20);
    for (QPushButton* b : {ok, cancel})
        b->setCursor(Qt::PointingHandCursor);
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
    // OK leaves the window open. The three inputs read here are created only in the Range form,
    // and the other forms hide this button.
    connect(ok, &QPushButton::clicked, this,
            [this] { emit rangeOkRequested(start1_->text(), start2_->text(), size_->text()); });

    if (form == SectionsWindowForm::Range) {
        buildRangeControls(registry, fonts, range);
    } else {
        // The viewer and the warning only show: one button, which closes.
        enable_ = registry.place(new QCheckBox(this), id::RangeEnable, 320, 422, 20, 25);
        enable_->hide();
        ok->hide();
        cancel->setText(QStringLiteral("OK"));
        cancel->setDefault(true);
    }
    if (form == SectionsWindowForm::Warning) {
        auto* warning = registry.place(new QLabel(QString::fromLatin1(kPowerfullyDifferText), this),
                                       id::PowerfullyDifferLabel, 50, 422, 350, 20);
        warning->setFont(fonts.georgia9Bold);
        QPalette p = warning->palette();
        p.setColor(QPalette::WindowText, app::toQColor(0x0000FF));
        warning->setPalette(p);
        // Beneath it, in the small face, what differs: two lines at most fit above the edge.
        auto* fields = registry.place(new QLabel(QString::fromStdString(tables.mismatches), this),
                                      id::MismatchLabel, 50, 446, 560, 24);
        QFont small = fonts.verdana8;
        small.setPixelSize(10);
        fields->setFont(small);
        fields->setWordWrap(true);
        fields->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The label has room for two lines only, so the tooltip carries the full text when it is
        // longer.
        fields->setToolTip(fields->text());
        auto* ways = registry.place(new QLabel(QString::fromLatin1(kNotCompatibleWaysText), this),
                                    id::NotCompatibleWaysLabel, 50, 472, 330, 26);
        ways->setFont(small);
        ways->setWordWrap(true);
        // Each button passes its click on as a signal of the window; nothing here closes the
        // window.
        const auto button = [&](int buttonId, const char* text, int x, void (SectionsWindow::*signal)()) {
            auto* b = registry.place(new QPushButton(QString::fromLatin1(text), this), buttonId, x, 474,
                                     110, 20);
            b->setCursor(Qt::PointingHandCursor);
            connect(b, &QPushButton::clicked, this, signal);
        };
        button(id::ShowChangesButton, kShowChangesButtonText, 385, &SectionsWindow::changesRequested);
        button(id::CompareRangesButton, kCompareRangesButtonText, 500,
               &SectionsWindow::rangeFormRequested);
    }

    lists_[0] = makeList(registry, id::FirstSectionsList, 30, fonts.courier8, tables.first);
    lists_[1] = makeList(registry, id::SecondSectionsList, 235, fonts.courier8, tables.second);
    marks_[0] = tables.marks.first;
    marks_[1] = tables.marks.second;
    // Has to come after both lists and both sets of marks are in place, as it walks them together.
    setHighlightColour(highlightColour);

    // Centres the window on the owner's screen, or on the primary screen without an owner.
    // rect().center() is half the fixed size, (312, 249) for 625 by 500, and subtracting it turns
    // the screen's centre into a top left corner. With no screen the position is left to the
    // system.
    if (const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    if (form == SectionsWindowForm::Range) {
        // The start input is enabled only when a range was already in force. Otherwise the focus
        // goes to the check box that unlocks the inputs.
        if (start1_->isEnabled()) {
            start1_->setFocus();
            start1_->selectAll();
        } else {
            enable_->setFocus();
        }
    }
}

app::ReportList* SectionsWindow::makeList(app::ControlRegistry& registry, int id, int y,
                                          const QFont& font,
                                          const std::vector<pe::SectionRow>& rows)
{
    std::vector<app::ReportList::Column> columns{
        {QStringLiteral("   Name"), 95},    {QStringLiteral("    VA"), 95},
        {QStringLiteral("   VSize"), 95},   {QStringLiteral("  Offset"), 95},
        {QStringLiteral("  PhysSize"), 95}, {QStringLiteral("  Flag"), 95}};
    // Names longer than 8 bytes (stored as "/N") in a column of their own, where there are any.
    const bool longNames =
        std::any_of(rows.begin(), rows.end(), [](const pe::SectionRow& row) { return !row.longName.empty(); });
    // Decided for each list by itself, so one may have seven columns and the other six. The extra
    // column comes last, which keeps the indexes of the first six fixed for the marks and for
    // kOffsetColumn.
    if (longNames)
        columns.push_back({QStringLiteral("  Long name"), 120});
    auto* list = registry.place(new app::ReportList(this, columns, font), id, 15, y, 595, 160);
    QStandardItemModel* model = list->rows();
    for (const pe::SectionRow& row : rows) {
        QList<QStandardItem*> items;
        for (int c = 0; c < int(columns.size()); ++c) {
            auto* item = new QStandardItem(cellText(row, c));
            item->setEditable(false);
            items << item;
        }
        // Ticked for code; the user may change the tick, which changes nothing else.
        items[0]->setCheckable(true);
        items[0]->setCheckState(row.code ? Qt::Checked : Qt::Unchecked);
        model->appendRow(items);
    }
    // The list's id is captured so that one handler can tell which file, and so which start input,
    // the row belongs to.
    connect(list, &QAbstractItemView::doubleClicked, this,
            [this, id](const QModelIndex& index) { rowDoubleClicked(id, index.row()); });
    return list;
}

void SectionsWindow::setHighlightColour(std::uint32_t colour)
{
    const QColor back = app::toQColor(colour);
    const QColor text = app::toQColor(hexdump::markTextColour(colour));
    for (int side = 0; side < 2; ++side) {
        QStandardItemModel* model = lists_[side]->rows();
        const auto& marks = marks_[side];
        // Rows without an entry in the marks stay plain, and the loop covers the six fixed
        // columns, so a long name is not coloured. Calling this again with another colour repaints
        // the same cells, as the marks do not change.
        for (int r = 0; r < model->rowCount() && std::size_t(r) < marks.size(); ++r)
            for (int c = 0; c < 6; ++c)
                if (marks[std::size_t(r)][std::size_t(c)]) {
                    model->item(r, c)->setBackground(back);
                    model->item(r, c)->setForeground(text);
                }
    }
}

void SectionsWindow::buildRangeControls(app::ControlRegistry& registry,
                                        const app::LayoutFonts& fonts, const RangeSettings& range)
{
    registry.place(new QGroupBox(QStringLiteral("Range [HEX]"), this), id::RangeFrame, 5, 410, 340,
                   73);
    // The captions stand in the 90 pixels before their inputs, in a small face that fits them.
    QFont small = fonts.verdana8;
    small.setPixelSize(10);
    const auto label = [&](int labelId, const char* text, int x, int y, int w) {
        auto* l = registry.place(new QLabel(QString::fromLatin1(text), this), labelId, x, y, w, 20);
        l->setFont(small);
        return l;
    };
    labels_[0] = label(id::RangeStart1Label, "Address 1 [Offset]", 20, 428, 90);
    labels_[1] = label(id::RangeStart2Label, "Address 2 [Offset]", 20, 460, 90);
    labels_[2] = label(id::RangeSizeLabel, "Size", 200, 428, 40);
    const auto input = [&](int inputId, std::uint32_t value, std::uint64_t bound, int x, int y) {
        auto* e = registry.place(new QLineEdit(this), inputId, x, y, 70, 20);
        e->setAlignment(Qt::AlignCenter);
        e->setFont(fonts.courier8);
        // What is in force is shown within the same bounds as what is typed.
        const std::string text = rangeValueText(value);
        // An empty result from boundedRangeInput means the text can stand as it is. The text is
        // set before textChanged is connected, so this first filling does not reach inputEdited
        // while some of the inputs do not exist yet.
        e->setText(QString::fromStdString(boundedRangeInput(text, bound).value_or(text)));
        e->installEventFilter(this);
        connect(e, &QLineEdit::textChanged, this,
                [this, e](const QString& text) { inputEdited(e, text); });
        return e;
    };
    start1_ = input(id::RangeStart1, range.start1, rangeStartBound(fileSizes_[0]), 110, 425);
    start2_ = input(id::RangeStart2, range.start2, rangeStartBound(fileSizes_[1]), 110, 457);
    // Created after both starts, because sizeBound reads their text.
    size_ = input(id::RangeSize, range.size, sizeBound(), 230, 425);
    enable_ = registry.place(new QCheckBox(this), id::RangeEnable, 320, 422, 20, 25);
    // The clicked signal answers the user and not setChecked, so ticking the box from code neither
    // enables the inputs nor moves the focus. That is why the code that calls setChecked also
    // calls setRangeInputsEnabled.
    connect(enable_, &QCheckBox::clicked, this, [this](bool on) {
        setRangeInputsEnabled(on);
        start1_->setFocus();
    });
    // A range in force is shown ready to change; otherwise the box is to be ticked first.
    enable_->setChecked(range.rangeMode);
    setRangeInputsEnabled(range.rangeMode);
}

void SectionsWindow::setRangeInputsEnabled(bool on)
{
    for (QWidget* w : {static_cast<QWidget*>(start1_), static_cast<QWidget*>(start2_),
                       static_cast<QWidget*>(size_), labels_[0], labels_[1], labels_[2]})
        w->setEnabled(on);
}

// Runs on every change of an input's text, whether typed, pasted or set from code without blocked
// signals. It works in three steps: clean the text, cap the edited value, then cap the size again
// if a start was edited.
void SectionsWindow::inputEdited(QLineEdit* input, const QString& text)
{
    // The inputs take letters as capitals, hex digits only, at most 8 of them.
    const FilteredInput filtered = filterHexInput(text.toUpper().toStdString());
    const QString kept = QString::fromStdString(filtered.text);
    if (kept != text) {
        // setText moves the caret to the end, so its place is saved first. Typing "1a" writes back
        // "1A" with the caret still where it was; the limit matters when characters were dropped
        // and the text became shorter.
        const int caret = input->cursorPosition();
        // Without the blocker, writing the text back would emit textChanged and enter this method
        // again.
        const QSignalBlocker quiet(input);
        input->setText(kept);
        input->setCursorPosition(filtered.caretToEnd ? int(kept.size())
                                                     : std::min(caret, int(kept.size())));
    }
    // Each start is bounded by the size of its own file, while the size depends on both files and
    // both starts.
    const std::uint64_t bound = input == start1_   ? rangeStartBound(fileSizes_[0])
                                : input == start2_ ? rangeStartBound(fileSizes_[1])
                                                   : sizeBound();
    capInput(input, filtered.text, bound);
    // New starts leave a different room for the size: keep it within what OK accepts.
    if (input != size_ && size_)
        capInput(size_, size_->text().toStdString(), sizeBound());
}

std::uint64_t SectionsWindow::sizeBound() const
{
    // An input that has not been created counts as empty text.
    const auto text = [](const QLineEdit* e) { return e ? e->text().toStdString() : std::string(); };
    return rangeSizeBound(fileSizes_[0], fileSizes_[1], text(start1_), text(start2_));
}

void SectionsWindow::capInput(QLineEdit* input, const std::string& text, std::uint64_t bound)
{
    const auto capped = boundedRangeInput(text, bound);
    // A value within its bound leaves both the text and the caret untouched.
    if (!capped)
        return;
    // The caret goes to the end: a selection would let the next key wipe the value.
    const QSignalBlocker quiet(input);
    input->setText(QString::fromStdString(*capped));
    input->setCursorPosition(int(capped->size()));
}

void SectionsWindow::rowDoubleClicked(int listId, int row)
{
    // The other forms have no start inputs to fill.
    if (form_ != SectionsWindowForm::Range)
        return;
    enable_->setChecked(true);
    setRangeInputsEnabled(true);
    const app::ReportList* list = lists_[listId == id::FirstSectionsList ? 0 : 1];
    QLineEdit* target = listId == id::FirstSectionsList ? start1_ : start2_;
    // Signals are not blocked here, so the copied offset passes through inputEdited like typed
    // text: it is filtered, capped to the file's bound, and the size is fitted to the new start.
    target->setText(list->rows()->item(row, kOffsetColumn)->text());
}

// Applies the answer to an OK click. The parts are independent of each other, and closing comes
// last because it leads to the window's deletion.
void SectionsWindow::showOkResult(const RangeOkResult& result)
{
    if (result.sizeText)
        size_->setText(QString::fromStdString(*result.sizeText));
    if (result.focusSize)
        size_->setFocus();
    if (result.closeWindow)
        close();
}

bool SectionsWindow::eventFilter(QObject* watched, QEvent* event)
{
    // An input taking the focus offers its whole text for replacing, also after a click.
    if (event->type() == QEvent::FocusIn)
        if (auto* input = qobject_cast<QLineEdit*>(watched))
            QTimer::singleShot(0, input, [input] { input->selectAll(); });
    return QDialog::eventFilter(watched, event);
}

} // namespace twinscope::compare
