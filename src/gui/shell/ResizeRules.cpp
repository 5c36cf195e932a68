/*
 * Repositions a window's controls when its client area changes size. Each control's geometry is
 * recorded once, and every later pass computes from that record, so rounding and clamping don't
 * build up over repeated resizes. Only the horizontal axis can scale; the vertical one always
 * works by edge distances.
 */
#include "gui/shell/ResizeRules.h"

#include <algorithm>

namespace twinscope::app {

namespace {

// value × scale / base, rounded to the nearest integer (halves away from zero).
int scaled(int value, int scale, int base)
{
    const long long n = static_cast<long long>(value) * scale;
    // Integer division truncates toward zero, so a negative is rounded as its mirror image: -5 × 1
    // / 2 gives -(12 / 4) = -3.
    return static_cast<int>(n >= 0 ? (2 * n + base) / (2 * base) : -((-2 * n + base) / (2 * base)));
}

void lockEdges(int origin, int size, bool nearLocked, bool farLocked, int extent, int baseExtent,
               int& outOrigin, int& outSize)
{
    // Without the near lock the origin follows the far edge: 1000 of 1094 becomes 1100 of 1194.
    outOrigin = nearLocked ? origin : extent - (baseExtent - origin);
    outSize = farLocked ? extent - outOrigin - (baseExtent - origin - size) : size;
}

} // namespace

Box resizedBox(const Box& original, const ResizeRule& rule, int width, int height)
{
    Box box;
    if (rule.proportional && (rule.left || rule.right)) {
        box.x = scaled(original.x, width, kBaseClientWidth);
        box.width = scaled(original.width, width, kBaseClientWidth);
    } else {
        lockEdges(original.x, original.width, rule.left, rule.right, width, kBaseClientWidth, box.x,
                  box.width);
    }
    lockEdges(original.y, original.height, rule.top, rule.bottom, height, kBaseClientHeight, box.y,
              box.height);
    return box;
}

void ResizeRules::add(QWidget* control, ResizeRule rule)
{
    // Call while the client area has its base size, because far-edge distances are measured from
    // that.
    const QRect g = control->geometry();
    entries_.push_back({control, {g.x(), g.y(), g.width(), g.height()}, rule});
}

void ResizeRules::apply(int clientWidth, int clientHeight) const
{
    for (const Entry& e : entries_) {
        // Null once the widget has been destroyed.
        if (!e.control)
            continue;
        const Box b = resizedBox(e.original, e.rule, clientWidth, clientHeight);
        // Shrinking can push a size locked at both edges below zero.
        e.control->setGeometry(b.x, b.y, std::max(b.width, 0), std::max(b.height, 0));
    }
}

} // namespace twinscope::app
