#pragma once

#include <QObject>

namespace twinscope::hexdump {

class HexDumpPane;

// The two panes' notification handler: it styles on request (the blue offset column of the
// asking pane, and the differing bytes of both) and keeps both panes on the same first
// visible line, whichever of them moved.
class HexDumpCoupling : public QObject {
    Q_OBJECT
public:
    HexDumpCoupling(HexDumpPane* left, HexDumpPane* right);

    void styleNeeded(HexDumpPane* sender, long position);
    void follow(HexDumpPane* sender);

private:
    HexDumpPane* left_;
    HexDumpPane* right_;
};

} // namespace twinscope::hexdump
