#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <Qsci/qsciscintillabase.h>

#include "core/hexdump/DiffStyling.h"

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

    // What a marked byte is, asked with the byte's file offset when the pointer rests on its
    // hex or character cell; tipAt() is that text for a text position (empty elsewhere).
    void setByteTip(std::function<QString(std::uint64_t offset)> tip);
    QString tipAt(std::size_t position) const;

private:
    void setText(const std::string& text);
    std::string dump_;
    std::function<QString(std::uint64_t)> byteTip_;
};

} // namespace twinscope::hexdump
