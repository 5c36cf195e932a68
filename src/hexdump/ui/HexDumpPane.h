#pragma once

#include <Qsci/qsciscintilla.h>

namespace twinscope::hexdump {

// One of the two read-only hex dump panes.
class HexDumpPane : public QsciScintilla {
    Q_OBJECT
public:
    HexDumpPane(QWidget* parent, const QFont& font);
    void clearDump();
};

} // namespace twinscope::hexdump
