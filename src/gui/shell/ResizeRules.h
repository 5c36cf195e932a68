#pragma once

#include <vector>

#include <QPointer>
#include <QWidget>

namespace twinscope::app {

// The client area every rule measures against, as the window is built.
constexpr int kBaseClientWidth = 1094;
constexpr int kBaseClientHeight = 580;

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Box&, const Box&) = default;
};

// Which edges a control keeps its distance to, and whether it keeps its share of the width.
struct ResizeRule {
    bool left = true, top = true, right = false, bottom = false;
    bool proportional = false;
};

// Where a control placed at `original` (at the base client area) goes in a client area of
// `width` × `height`.
Box resizedBox(const Box& original, const ResizeRule& rule, int width, int height);

// The controls registered with their rule and their place at registration.
class ResizeRules {
public:
    void add(QWidget* control, ResizeRule rule);
    void apply(int clientWidth, int clientHeight) const;

private:
    struct Entry {
        QPointer<QWidget> control;
        Box original;
        ResizeRule rule;
    };
    std::vector<Entry> entries_;
};

} // namespace twinscope::app
