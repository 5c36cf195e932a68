#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Qsci/qsciscintillabase.h>

#include "hexdump/DiffStyling.h"

namespace twinscope::hexdump {

// One of the two read-only hex dump panes: fixed-pitch text in single-byte mode, styled by
// the program (the container lexer), no editing.
class HexDumpPane : public QsciScintillaBase {
    Q_OBJECT
public:
    // The left pane has no scroll bars of its own: it follows the right one.
    HexDumpPane(QWidget* parent, bool leftPane, std::uint32_t highlightColour);

    // Replaces the whole text with `dump` (raw bytes, one cell per byte).
    void showDump(std::string dump);
    void clearDump();
    const std::string& dumpText() const { return dump_; }

    void setHighlightColour(std::uint32_t colour);
    void applyStyles(const std::vector<StyleRun>& runs);
    int style(std::size_t position) const;

    int firstVisibleLine() const;
    void scrollLines(int lines);
    std::size_t selectionStart() const;
    std::size_t selectionEnd() const;
    // The selected text as its bytes show it.
    QString selectedText() const;

private:
    void setText(const std::string& text);
    std::string dump_;
};

} // namespace twinscope::hexdump
