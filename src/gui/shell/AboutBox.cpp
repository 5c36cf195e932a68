/*
 * Lays out the about box as a fixed 300 by 173 arrangement of controls placed through the
 * registry, and handles the mouse for its banner and link. The constructor makes the box the event
 * filter of those two labels, so that plain labels can act as a title bar and a hyperlink; the
 * drag's state lives in grab_ and dragging_ between events. open() shows the box and returns at
 * once. OK ends it through accept(), after which the box deletes itself.
 */
#include "gui/shell/AboutBox.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

#include "core/compare/InstructionFormatter.h"
#include "gui/shared/Colour.h"
#include "gui/shared/CommandIds.h"
#include "gui/shared/ControlRegistry.h"
#include "gui/shared/LayoutFonts.h"
#include "gui/shared/Pictures.h"
#include "gui/shared/UserInteraction.h"

namespace twinscope::app {

namespace {

void setTextColour(QWidget* w, std::uint32_t colour)
{
    // The palette is copied, changed in one role and set back, so the widget's other colours stay
    // as they were.
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, toQColor(colour));
    w->setPalette(p);
}

} // namespace

QString disassemblerLibraryText()
{
    return QStringLiteral("         ") +
           QString::fromStdString(compare::InstructionFormatter::libraryVersion()) +
           QStringLiteral("\n Disassembler Library  x86 x86-64");
}

AboutBox::AboutBox(QWidget* owner, ControlRegistry& registry, const LayoutFonts& fonts,
                   UserInteraction& interaction)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), interaction_(interaction)
{
    // QDialog's accept() honours this attribute, so whoever creates the box with new must not
    // delete it after OK or keep a plain pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Window_0"));
    setFixedSize(300, 173);

    // This label reaches down to y 138 and so overlaps the library and link labels. They are
    // created later and stack above it, which keeps them visible and the link clickable.
    auto* credits = registry.place(new QLabel(this), id::AboutCredits, 20, 58, 270, 80);
    credits->setFont(fonts.courier8);
    credits->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    credits->setText(QStringLiteral("Two builds of one executable,\ncompared byte by byte."));

    auto* title = registry.place(new QLabel(QStringLiteral("Twinscope v " TWINSCOPE_VERSION), this),
                        id::AboutTitle, 70, 42, 180, 15);
    title->setFont(fonts.georgia9Bold);
    // Disabled only for the greyed look; a label has no input to lose.
    title->setEnabled(false);

    auto* library = registry.place(new QLabel(disassemblerLibraryText(), this), id::AboutLibrary,
                          30, 88, 240, 30);
    library->setFont(fonts.courier8);
    setTextColour(library, 0xF50000);

    auto* link = registry.place(new QLabel(QString::fromLatin1(kDisassemblerHomePage), this),
                       id::AboutLink, 75, 117, 150, 15);
    QFont linkFont = fonts.courier8;
    linkFont.setUnderline(true);
    link->setFont(linkFont);
    link->setCursor(Qt::PointingHandCursor);
    link->installEventFilter(this);
    link_ = link;

    auto* frame = registry.place(new QFrame(this), id::AboutFrame, 2, 30, 296, 140);
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setAttribute(Qt::WA_TransparentForMouseEvents); // it lies over the link

    auto* banner = registry.place(new QLabel(this), id::AboutBanner, 0, 0, 298, 30);
    banner->setPixmap(bannerPicture());
    banner->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    banner->setCursor(Qt::PointingHandCursor);
    banner->installEventFilter(this);
    banner_ = banner;

    auto* ok = registry.place(new QPushButton(QStringLiteral("OK"), this), id::AboutOk, 102, 141,
                     100, 20);
    ok->setCursor(Qt::PointingHandCursor);
    // Enter presses OK; with reject() doing nothing, this is the keyboard's way out.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void AboutBox::open()
{
    // Until OK, the main window takes no input.
    setWindowModality(Qt::ApplicationModal);
    // On an available area of 1920 by 1040 at the origin, center() is (959, 519) and the box goes
    // to (809, 433).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    show();
}

// QDialog sends both Escape and a close request here; as the box stays visible, the close request
// is then ignored.
void AboutBox::reject() {}

bool AboutBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == banner_) {
        // The banner stands in for a title bar: pressing on it and dragging moves the box.
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) {
                dragging_ = true;
                // Keeps the pointer's distance from the box's corner: a box at (500, 300) pressed
                // at (540, 310) gives (40, 10), and a move to (600, 350) then puts it at (560,
                // 340).
                grab_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
                return true;
            }
        } else if (event->type() == QEvent::MouseMove && dragging_) {
            move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - grab_);
            return true;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            dragging_ = false;
        }
    } else if (watched == link_) {
        if (event->type() == QEvent::Enter) {
            setTextColour(link_, 0xFF0000);
        } else if (event->type() == QEvent::Leave) {
            // Taking the box's own palette drops the hover colour again.
            link_->setPalette(palette());
        } else if (event->type() == QEvent::MouseButtonRelease &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            interaction_.openWebAddress(QString::fromLatin1(kDisassemblerHomePage));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace twinscope::app
