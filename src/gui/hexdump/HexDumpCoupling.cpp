#include "gui/hexdump/HexDumpCoupling.h"

#include "core/hexdump/DiffStyling.h"
#include "core/hexdump/DumpText.h"
#include "gui/hexdump/HexDumpPane.h"

namespace twinscope::hexdump {

HexDumpCoupling::HexDumpCoupling(HexDumpPane* left, HexDumpPane* right)
    : QObject(left), left_(left), right_(right)
{
    for (HexDumpPane* pane : {left, right}) {
        connect(pane, &QsciScintillaBase::SCN_STYLENEEDED, this, [this, pane](int position) {
            styleNeeded(pane, position);
            follow(pane);
        });
        connect(pane, &QsciScintillaBase::SCN_UPDATEUI, this, [this, pane](int) { follow(pane); });
        connect(pane, &QsciScintillaBase::SCN_PAINTED, this, [this, pane] { follow(pane); });
    }
}

void HexDumpCoupling::styleNeeded(HexDumpPane* sender, long position)
{
    const std::size_t upTo = position < 0 ? 0 : std::size_t(position);
    HexDumpPane* other = sender == left_ ? right_ : left_;
    const long otherStyled = other->SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED);

    // The panes' lines may differ in width (a file past 4 GiB has a wide offset column): the
    // marks go by line, each pane's at its own columns.
    const std::size_t pitch = dumpLineWidth(sender->offsetDigits()) + 1;
    const std::size_t lines = upTo / pitch + 1;
    sender->applyStyles(offsetStyleRuns(sender->dumpText().size(), upTo, sender->offsetDigits()));
    if (left_->marksShown() && right_->marksShown()) {
        const PaneStyleRuns marks = diffStyleRuns(PaneDump{left_->dumpText(), left_->offsetDigits()},
                                                  PaneDump{right_->dumpText(), right_->offsetDigits()}, lines);
        left_->applyStyles(marks.left);
        right_->applyStyles(marks.right);
    }

    // The asking pane is styled to the first line beyond the position; the other keeps what it
    // had, so that it asks for the rest when it paints.
    const std::size_t beyond = std::min(sender->dumpText().size(), lines * pitch);
    sender->SendScintilla(QsciScintillaBase::SCI_STARTSTYLING, static_cast<unsigned long>(beyond), 0xFFL);
    other->SendScintilla(QsciScintillaBase::SCI_STARTSTYLING, static_cast<unsigned long>(otherStyled), 0xFFL);
}

void HexDumpCoupling::follow(HexDumpPane* sender)
{
    HexDumpPane* other = sender == left_ ? right_ : left_;
    const int lead = sender->firstVisibleLine();
    const int behind = other->firstVisibleLine();
    if (lead != behind)
        other->scrollLines(lead - behind);
}

} // namespace twinscope::hexdump
