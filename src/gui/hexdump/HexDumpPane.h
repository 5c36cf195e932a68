#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <Qsci/qsciscintillabase.h>

#include "core/hexdump/DiffStyling.h"
#include "core/hexdump/DumpText.h"

namespace twinscope::hexdump {

// One of the two read-only hex dump panes: fixed-pitch text in single-byte mode, styled by
// the program (the container lexer), no editing.
class HexDumpPane : public QsciScintillaBase {
    Q_OBJECT
public:
    // The left pane has no scroll bars of its own: it follows the right one.
    HexDumpPane(QWidget* parent, bool leftPane, std::uint32_t highlightColour);

    // Replaces the whole text with `dump` (raw bytes, one cell per byte), whose lines have
    // `offsetDigits` digits of offset (16 for a file past 4 GiB).
    void showDump(std::string dump, int offsetDigits = kDumpOffsetDigits);
    void clearDump();
    const std::string& dumpText() const { return dump_; }
    int offsetDigits() const { return offsetDigits_; }
    // How wide the pane must be to show a whole line of its dump.
    int lineFitWidth() const;

    // The differing bytes are marked from each new dump on; clearMarks() takes the marks off
    // the dump on view (its text stays).
    void clearMarks();
    bool marksShown() const { return marksShown_; }

    void setHighlightColour(std::uint32_t colour);
    void applyStyles(const std::vector<StyleRun>& runs);
    int style(std::size_t position) const;

    int firstVisibleLine() const;
    void scrollLines(int lines);
    std::size_t selectionStart() const;
    std::size_t selectionEnd() const;
    // The selected text as its bytes show it.
    QString selectedText() const;

    // What a marked byte is, asked with the byte's file offset when the pointer rests on its
    // hex or character cell; tipAt() is that text for a text position (empty elsewhere).
    void setByteTip(std::function<QString(std::uint64_t offset)> tip);
    QString tipAt(std::size_t position) const;

private:
    void setText(const std::string& text);
    void setOffsetDigits(int digits);
    std::string dump_;
    int offsetDigits_ = kDumpOffsetDigits;
    bool marksShown_ = true;
    std::function<QString(std::uint64_t)> byteTip_;
};

} // namespace twinscope::hexdump
