/*
 * Turns a Scintilla editor into a read-only view of a hex dump and keeps a copy of its text in
 * dump_, so one text position indexes both. Scintilla is left without a lexer, so colours arrive
 * as style runs through applyStyles(), and HexDumpCoupling computes them when a pane asks for
 * styling. The tool tip depends on that work too: tipAt() recognises a differing byte by the style
 * already laid on it. showDump() and clearDump() replace the column layout, the copy and the
 * visible text together.
 */
#include "gui/hexdump/HexDumpPane.h"

#include <QScrollBar>
#include <QToolTip>

#include "core/hexdump/ColourPalette.h"
#include "core/hexdump/DumpSelection.h"
#include "gui/shared/ReportList.h"

namespace twinscope::hexdump {

namespace {

// Scintilla colours are written 0x00BBGGRR, as the program keeps them.
constexpr long kEdgeColour = 0xCCCCCC;
constexpr long kOffsetColour = 0xFF0000; // blue
constexpr long kSelectionBack = 0xC56A31; // RGB(49, 106, 197)
constexpr long kSelectionFore = 0xFFFFFF;
constexpr unsigned long kEdgeColumn = 57;
constexpr int kDefaultStyle = 32;

} // namespace

HexDumpPane::HexDumpPane(QWidget* parent, bool leftPane, std::uint32_t highlightColour)
    : QsciScintillaBase(parent)
{
    // The dump holds raw bytes 0xA0-0xFF and relies on one byte per character cell.
    SendScintilla(SCI_SETCODEPAGE, 0UL);
    SendScintilla(SCI_SETREADONLY, 1UL);
    SendScintilla(SCI_SETLEXER, 0UL); // the container: styling is asked of the program
    SendScintilla(SCI_SETHSCROLLBAR, 0UL);
    if (leftPane)
        SendScintilla(SCI_SETVSCROLLBAR, 0UL);
    SendScintilla(SCI_SETEDGEMODE, 1UL);
    SendScintilla(SCI_SETEDGECOLOUR, static_cast<unsigned long>(kEdgeColour));
    SendScintilla(SCI_SETEDGECOLUMN, kEdgeColumn);
    SendScintilla(SCI_STYLESETFONT, static_cast<uintptr_t>(kDefaultStyle), "Courier New");
    SendScintilla(SCI_STYLESETSIZE, static_cast<unsigned long>(kDefaultStyle), 8L);
    // Copies the default style over every other style, so the font and size must be set before
    // this line and the offset and highlight colours after it.
    SendScintilla(SCI_STYLECLEARALL);
    SendScintilla(SCI_STYLESETFORE, static_cast<unsigned long>(kOffsetStyle), kOffsetColour);
    setHighlightColour(highlightColour);
    SendScintilla(SCI_SETMARGINWIDTHN, 1UL, 0L);
    SendScintilla(SCI_SETSELBACK, 1UL, kSelectionBack);
    SendScintilla(SCI_SETSELFORE, 1UL, kSelectionFore);
    setFrameShape(QFrame::NoFrame);
    // Lines are measured once per text, not again at every paint of the page.
    SendScintilla(SCI_SETLAYOUTCACHE, static_cast<unsigned long>(SC_CACHE_PAGE));
    // A marked byte says what it is when the pointer rests on it.
    SendScintilla(SCI_SETMOUSEDWELLTIME, 400UL);
    connect(this, &QsciScintillaBase::SCN_DWELLSTART, this, [this](int position, int x, int y) {
        // The sign is tested before the cast, since a negative position would become a huge index.
        const QString tip = position < 0 ? QString() : tipAt(std::size_t(position));
        if (!tip.isEmpty())
            QToolTip::showText(viewport()->mapToGlobal(QPoint(x, y)), app::plainToolTip(tip), viewport());
    });
    connect(this, &QsciScintillaBase::SCN_DWELLEND, this, [](int, int, int) { QToolTip::hideText(); });
}

void HexDumpPane::setByteTip(std::function<QString(std::uint64_t offset)> tip)
{
    byteTip_ = std::move(tip);
}

QString HexDumpPane::tipAt(std::size_t position) const
{
    // The position just past the last character is refused as well. A differing byte that has not
    // been styled yet gives no tip.
    if (!byteTip_ || position >= dump_.size() || style(position) != kDiffStyle)
        return {};
    const auto offset = byteAtPosition(dump_, position, offsetDigits_);
    return offset ? byteTip_(*offset) : QString();
}

void HexDumpPane::setText(const std::string& text)
{
    // Scintilla ignores text changes from the program too while the document is read-only, so the
    // lock is lifted around the replacement.
    SendScintilla(SCI_SETREADONLY, 0UL);
    // Reads up to the first zero byte, so the dump must contain none if its positions are to match
    // the editor's.
    SendScintilla(SCI_SETTEXT, static_cast<uintptr_t>(0), text.c_str());
    SendScintilla(SCI_SETREADONLY, 1UL);
}

void HexDumpPane::showDump(std::string dump, int offsetDigits)
{
    // The digits, the copy and the mark flag are in place before the editor gets the text, so a
    // styling request for the new text finds the state that belongs to it.
    setOffsetDigits(offsetDigits);
    dump_ = std::move(dump);
    marksShown_ = true;
    setText(dump_);
}

void HexDumpPane::clearMarks()
{
    marksShown_ = false;
    // Style 0 over the whole text also wipes the offset column, which the next line colours again.
    applyStyles({{0, dump_.size(), 0}});
    applyStyles(offsetStyleRuns(dump_.size(), dump_.size(), offsetDigits_));
}

void HexDumpPane::clearDump()
{
    setOffsetDigits(kDumpOffsetDigits);
    dump_.clear();
    SendScintilla(SCI_SETREADONLY, 0UL);
    SendScintilla(SCI_CLEARALL);
    SendScintilla(SCI_SETREADONLY, 1UL);
}

void HexDumpPane::setOffsetDigits(int digits)
{
    // Any count other than the wide one falls back to the normal layout.
    offsetDigits_ = digits == kWideDumpOffsetDigits ? kWideDumpOffsetDigits : kDumpOffsetDigits;
    // The edge between the bytes and their characters moves with the columns.
    SendScintilla(SCI_SETEDGECOLUMN, kEdgeColumn + static_cast<unsigned long>(offsetDigits_ - kDumpOffsetDigits));
}

int HexDumpPane::lineFitWidth() const
{
    // In a fixed-pitch font a row of zeros is as wide as any dump line, so no dump need be loaded.
    const std::string line(dumpLineWidth(offsetDigits_), '0');
    const long text = SendScintilla(SCI_TEXTWIDTH, static_cast<unsigned long>(kDefaultStyle), line.c_str());
    const long margins = SendScintilla(SCI_GETMARGINLEFT) + SendScintilla(SCI_GETMARGINRIGHT) +
                         SendScintilla(SCI_GETMARGINWIDTHN, 0UL) + SendScintilla(SCI_GETMARGINWIDTHN, 1UL);
    const int bar = SendScintilla(SCI_GETVSCROLLBAR) != 0 ? verticalScrollBar()->sizeHint().width() : 0;
    return int(text + margins) + bar + 2 * frameWidth() + 2; // a pixel of room each side of the text
}

void HexDumpPane::setHighlightColour(std::uint32_t colour)
{
    // Text already styled changes colour as well, because its bytes store the style number and not
    // the colour.
    SendScintilla(SCI_STYLESETBACK, static_cast<unsigned long>(kDiffStyle), long(colour));
    SendScintilla(SCI_STYLESETFORE, static_cast<unsigned long>(kDiffStyle),
                  long(markTextColour(colour)));
}

void HexDumpPane::applyStyles(const std::vector<StyleRun>& runs)
{
    // Later runs overwrite earlier ones. Each run also moves Scintilla's end-of-styled mark, which
    // finishes after the last run; HexDumpCoupling::styleNeeded() therefore sets it again
    // afterwards.
    for (const StyleRun& r : runs) {
        SendScintilla(SCI_STARTSTYLING, static_cast<unsigned long>(r.start), 0xFFL);
        SendScintilla(SCI_SETSTYLING, static_cast<unsigned long>(r.length), long(r.style));
    }
}

int HexDumpPane::style(std::size_t position) const
{
    return int(SendScintilla(SCI_GETSTYLEAT, static_cast<unsigned long>(position)));
}

int HexDumpPane::firstVisibleLine() const { return int(SendScintilla(SCI_GETFIRSTVISIBLELINE)); }

void HexDumpPane::scrollLines(int lines) { SendScintilla(SCI_LINESCROLL, 0UL, long(lines)); }

std::size_t HexDumpPane::selectionStart() const
{
    return std::size_t(SendScintilla(SCI_GETSELECTIONSTART));
}

std::size_t HexDumpPane::selectionEnd() const
{
    return std::size_t(SendScintilla(SCI_GETSELECTIONEND));
}

QString HexDumpPane::selectedText() const
{
    // Both ends are clamped to the copy, so an empty dump or selection yields an empty string.
    // Latin-1 turns each byte into exactly one character.
    const std::size_t from = std::min(selectionStart(), dump_.size());
    const std::size_t to = std::min(selectionEnd(), dump_.size());
    return to > from ? QString::fromLatin1(dump_.data() + from, qsizetype(to - from)) : QString();
}

} // namespace twinscope::hexdump
