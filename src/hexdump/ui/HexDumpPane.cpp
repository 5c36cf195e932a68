#include "hexdump/ui/HexDumpPane.h"

namespace twinscope::hexdump {

HexDumpPane::HexDumpPane(QWidget* parent, const QFont& font) : QsciScintilla(parent)
{
    // The dump holds raw bytes 0xA0-0xFF and relies on one byte per character cell.
    SendScintilla(SCI_SETCODEPAGE, 0);
    setUtf8(false);
    setFont(font);
    setMarginWidth(0, 0);
    setMarginWidth(1, 0);
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
}

void HexDumpPane::clearDump()
{
    setReadOnly(false);
    SendScintilla(SCI_CLEARALL);
    setReadOnly(true);
}

} // namespace twinscope::hexdump
