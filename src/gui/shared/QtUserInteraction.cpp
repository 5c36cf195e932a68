/*
 * Carries out the program's requests to the user with Qt's own dialogs, clipboard and URL opener.
 * The dialog calls block until the user answers and turn a cancel into an empty result, so callers
 * test the result instead of a status. Messages share one way of adding a note and file dialogs
 * share one filter conversion, while long work is handed to runWithProgress.
 */
#include "gui/shared/QtUserInteraction.h"

#include "gui/shared/LongWork.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "gui/shared/Colour.h"

namespace twinscope::app {

namespace {

// None, and any value outside the enumeration, falls out of the switch to NoIcon.
QMessageBox::Icon qtIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

// Splits at the bars and walks the parts in pairs of label and patterns. A last label without
// patterns is dropped: "A|*.a|B" gives three parts, so only i = 0 passes the test and the result
// is "A (*.a)". An empty filter gives an empty list.
QStringList qtNameFilters(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns)
            if (p == QLatin1String("*.*"))
                p = QStringLiteral("*"); // every file, with or without an extension
        filters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return filters;
}

namespace {

// Leaves the box untouched when there is no note. Otherwise the note's label gets at least half
// the note's one-line width plus 40 pixels, capped at 420: a note 600 pixels long gets 340, one of
// 900 would get 490 and so gets 420.
void addNote(QMessageBox& box, const QString& note)
{
    if (note.isEmpty())
        return;
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(note);
    // The note wraps to the box's width, which a short text leaves narrow: it is given room
    // for a line or two of a sentence.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setMinimumWidth(std::min(label->fontMetrics().horizontalAdvance(note) / 2 + 40, 420));
}

} // namespace

void QtUserInteraction::showMessage(QWidget* parent, const UserMessage& message, const QString& note)
{
    QMessageBox box(qtIcon(message.icon), QString::fromStdString(message.title),
                    QString::fromStdString(message.text), QMessageBox::Ok, parent);
    addNote(box, note);
    box.exec();
}

bool QtUserInteraction::offerChoice(QWidget* parent, const UserMessage& message, const QString& note,
                                    const QString& choice)
{
    QMessageBox box(qtIcon(message.icon), QString::fromStdString(message.title),
                    QString::fromStdString(message.text), QMessageBox::Ok, parent);
    addNote(box, note);
    QPushButton* take = box.addButton(choice, QMessageBox::AcceptRole);
    box.setDefaultButton(QMessageBox::Ok); // Enter and Escape keep to what the box says by itself
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    // Compared by button, because OK has the accept role too and the role could not tell them
    // apart. Closing the box with Escape counts as OK and gives false.
    return box.clickedButton() == take;
}

QStringList QtUserInteraction::chooseFilesToOpen(QWidget* parent, const QString& title,
                                                 const QString& filter)
{
    QFileDialog dialog(parent, title);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // Shows the label without the patterns that qtNameFilters puts in parentheses after it; the
    // patterns still filter.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(qtNameFilters(filter));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

QString QtUserInteraction::chooseFolder(QWidget* parent, const QString& title)
{
    return QFileDialog::getExistingDirectory(parent, title);
}

QString QtUserInteraction::chooseFileToSave(QWidget* parent, const QString& title,
                                            const QString& folder, const QString& filter)
{
    QFileDialog dialog(parent, title, folder);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The name of an existing file comes back like any other, so a caller that cares about
    // replacing it must check for itself.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(qtNameFilters(filter));
    // The test for an empty selection also guards the call to first() below.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

std::optional<std::uint32_t> QtUserInteraction::chooseColour(QWidget* parent,
                                                             std::uint32_t initial)
{
    // A cancelled dialog returns an invalid colour. It becomes nullopt, not 0, because 0 is black,
    // a colour the user may well choose.
    const QColor chosen = QColorDialog::getColor(toQColor(initial), parent);
    if (!chosen.isValid())
        return std::nullopt;
    return fromQColor(chosen);
}

void QtUserInteraction::openWebAddress(const QString& address)
{
    QDesktopServices::openUrl(QUrl(address));
}

void QtUserInteraction::setClipboardText(const QString& text)
{
    QApplication::clipboard()->setText(text);
}

bool QtUserInteraction::runLongWork(QWidget* parent, const QString& label,
                                    const std::function<void(Progress&)>& work)
{
    // Uses the default delay, so work that ends within 300 ms shows no dialog. The work runs on
    // the calling thread and must report its progress for the window to repaint and for Cancel to
    // be noticed.
    return runWithProgress(parent, label, work);
}

} // namespace twinscope::app
