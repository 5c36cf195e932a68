/*
 * Fills the two listing widgets, which it looks up by id in the registry, and keeps them in step.
 * The rows, the header text and the address form live in each list's ListingModel; only the last
 * scroll positions and a re-entrancy flag are kept here. A step enters through show, which fills
 * both models and then moves the scroll bars, and each scroll bar change runs into follow, which
 * moves the other list. Switching the address column starts from the header text, so header and
 * cells have to change together. The copy commands read the selected row's cells from the model
 * and pass the text to the interaction object.
 */
#include "gui/compare/DisassemblyPanes.h"

#include <QHeaderView>
#include <QProxyStyle>
#include <QScrollBar>

#include "core/pe/AddressTranslation.h"
#include "gui/compare/ListingModel.h"
#include "gui/shared/CommandIds.h"
#include "gui/shared/ControlRegistry.h"
#include "gui/shared/ReportList.h"
#include "gui/shared/UserInteraction.h"

namespace twinscope::app {

namespace {

constexpr int kLists[] = {id::FirstListing, id::SecondListing};

int sideOf(int listId) { return listId == id::FirstListing ? 0 : 1; }

// The left list follows the right one: the arrows of its scroll bars take no clicks.
class InertArrowsStyle : public QProxyStyle {
public:
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     const QPoint& at, const QWidget* widget) const override
    {
        // The base style decides first and only the two arrow parts are turned into no hit, so the
        // slider and the groove still answer the mouse.
        const SubControl hit = QProxyStyle::hitTestComplexControl(control, option, at, widget);
        if (control == CC_ScrollBar && (hit == SC_ScrollBarAddLine || hit == SC_ScrollBarSubLine))
            return SC_None;
        return hit;
    }
};

compare::ListAddressing addressingOf(const compare::SideView& side, const pe::PeImage& image)
{
    return {side.section, image.imageBase, pe::usesRelativeAddressing(image)};
}

} // namespace

// Both lists must already be registered with their models, because the loop uses them at once.
DisassemblyPanes::DisassemblyPanes(ControlRegistry& registry, UserInteraction& interaction,
                                   QObject* parent)
    : QObject(parent), registry_(registry), interaction_(interaction)
{
    for (int listId : kLists) {
        ReportList* l = list(listId);
        // A difference's highlight runs across the whole row, however wide the window.
        l->setLastColumnFills(true);
        l->header()->setSectionsClickable(true);
        connect(l->header(), &QHeaderView::sectionClicked, this, [this, listId](int section) {
            if (section == 0)
                switchOne(listId);
        });
        // The handler turns the bar's new value into a distance: going from 10 to 13 gives
        // scrolled = 3. The stored position is updated before follow and even when follow returns
        // early, so a list that was moved by the other one still measures its next scroll from
        // where it really stands.
        connect(l->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, listId](int value) {
            const int side = sideOf(listId);
            const int scrolled = value - lastScroll_[side];
            lastScroll_[side] = value;
            follow(listId, scrolled);
        });
    }
    ReportList* left = list(id::FirstListing);
    // setStyle does not take ownership of a style, so the left list is made its parent. One object
    // serves both scroll bars.
    auto* inert = new InertArrowsStyle;
    inert->setParent(left);
    left->verticalScrollBar()->setStyle(inert);
    left->horizontalScrollBar()->setStyle(inert);
}

ReportList* DisassemblyPanes::list(int listId) const { return registry_.widgetAs<ReportList>(listId); }

ListingModel* DisassemblyPanes::model(int listId) const
{
    // The cast gives null for a model of another class; the methods here rely on both lists
    // holding a ListingModel.
    return qobject_cast<ListingModel*>(list(listId)->model());
}

void DisassemblyPanes::show(const compare::SideView& first, const pe::PeImage& firstImage,
                            const compare::SideView& second, const pe::PeImage& secondImage,
                            compare::AddressMode form, int scrollLines)
{
    model(id::FirstListing)->setListing(first.rows, form, addressingOf(first, firstImage));
    model(id::SecondListing)->setListing(second.rows, form, addressingOf(second, secondImage));
    // Down as far as the core says (the first line and the lines that bring the difference
    // into view). The rows are laid out first: a refilled list has no scroll range yet.
    for (int listId : kLists) {
        ReportList* l = list(listId);
        l->doItemsLayout();
        // A negative count becomes 0, and the scroll bar itself limits a value beyond its range.
        // Moving a bar emits valueChanged, so follow can already run for the other list inside
        // this loop.
        l->verticalScrollBar()->setValue(std::max(scrollLines, 0));
    }
}

void DisassemblyPanes::clear()
{
    for (int listId : kLists)
        model(listId)->clear();
}

void DisassemblyPanes::clearMarks()
{
    for (int listId : kLists)
        model(listId)->clearHighlights();
}

void DisassemblyPanes::setAddressHeaders(const QString& header)
{
    for (int listId : kLists)
        model(listId)->setAddressHeader(header);
}

void DisassemblyPanes::setHighlightColour(const QColor& colour)
{
    for (int listId : kLists)
        model(listId)->setHighlightColour(colour);
}

void DisassemblyPanes::setRowTips(int listId, const std::vector<QString>& tips)
{
    model(listId)->setRowTips(tips);
}

void DisassemblyPanes::showStartHint(const QString& hint)
{
    for (int listId : kLists)
        list(listId)->setEmptyHint(hint);
}

compare::AddressMode DisassemblyPanes::shownForm(int listId) const { return model(listId)->form(); }

void DisassemblyPanes::convert(int listId, compare::AddressMode to)
{
    // The header is rewritten along with the cells because switchBoth and switchOne read the
    // current form from it. With the old header left in place, the next switch would ask for the
    // same form again.
    model(listId)->setAddressHeader(QString::fromLatin1(compare::addressColumnHeader(to)));
    model(listId)->convertAddresses(to);
}

void DisassemblyPanes::switchBoth(compare::AddressMode to)
{
    const compare::AddressMode from =
        to == compare::AddressMode::Va ? compare::AddressMode::Offset : compare::AddressMode::Va;
    for (int listId : kLists) {
        // A header that stands for neither form gives an empty optional, which never equals
        // `from`, so that list is left as it is, as is one already in the wanted form.
        const auto form = compare::addressColumnForm(model(listId)->addressHeader().toStdString());
        if (form == from)
            convert(listId, to);
    }
}

void DisassemblyPanes::switchOne(int listId)
{
    const auto form = compare::addressColumnForm(model(listId)->addressHeader().toStdString());
    if (!form)
        return;
    convert(listId, *form == compare::AddressMode::Va ? compare::AddressMode::Offset
                                                      : compare::AddressMode::Va);
}

void DisassemblyPanes::follow(int leadId, int scrolled)
{
    // Scrolling the other list below emits its own valueChanged before scrollTo returns, which
    // calls follow again with the roles swapped. The flag ends that call, so the movement does not
    // bounce back to the list that led.
    if (following_)
        return;
    const int otherId = leadId == id::FirstListing ? id::SecondListing : id::FirstListing;
    QScrollBar* bar = list(leadId)->verticalScrollBar();
    const auto row = compare::followingRow(bar->value(), bar->pageStep(), scrolled);
    if (!row)
        return;
    ListingModel* other = model(otherId);
    // The lists can differ in length. Row 120 against a list of 100 rows becomes 99, and an empty
    // list gives -1, which the next test turns away.
    const int target = std::min(*row, other->rowCount() - 1);
    if (target < 0)
        return;
    following_ = true;
    // EnsureVisible scrolls only as far as needed, and not at all when the row is already in view.
    list(otherId)->scrollTo(other->index(target, 0), QAbstractItemView::EnsureVisible);
    following_ = false;
}

int DisassemblyPanes::selectedRow(int listId) const
{
    // With no row selected the cells count as empty.
    const QModelIndexList selected = list(listId)->selectionModel()->selectedRows();
    // The -1 fails the range check in ListingModel::cell, which then returns an empty string, so
    // the copy commands need no test of their own.
    return selected.isEmpty() ? -1 : selected.first().row();
}

void DisassemblyPanes::copyAddress(int listId)
{
    const ListingModel* m = model(listId);
    interaction_.setClipboardText(QString::fromStdString(compare::copyAddressText(
        m->cell(selectedRow(listId), 0).toStdString(), shownForm(listId), m->addressing())));
}

void DisassemblyPanes::copyLine(int listId)
{
    const ListingModel* m = model(listId);
    const int row = selectedRow(listId);
    interaction_.setClipboardText(QString::fromStdString(compare::copyLineText(
        m->cell(row, 0).toStdString(), shownForm(listId), m->addressing(),
        m->cell(row, 1).toStdString(), m->cell(row, 2).toStdString())));
}

void DisassemblyPanes::copyOpcode(int listId)
{
    interaction_.setClipboardText(model(listId)->cell(selectedRow(listId), 1));
}

void DisassemblyPanes::copyInstruction(int listId)
{
    interaction_.setClipboardText(model(listId)->cell(selectedRow(listId), 2));
}

} // namespace twinscope::app
