#pragma once

#include <cstdint>

#include <QWidget>

namespace twinscope::hexdump {

// The highlight colour drop-down: forty colour cells and a "More colors..." link in a
// borderless popup. It closes when the user picks something, presses Escape or clicks
// elsewhere, and deletes itself once closed, so the owner creates one for each drop-down.
class ColourPicker : public QWidget {
    Q_OBJECT
  public:
    // `current` (0x00BBGGRR) gets the focus rectangle when it is one of the palette's colours.
    ColourPicker(QWidget* owner, std::uint32_t current);

    // Shows the popup below (or, without room there, above) a button given in screen
    // coordinates, on the screen that holds the button.
    void popUpUnder(const QRect& buttonScreenRect);

    // Cell `index` of kPalette, and the "More colors..." link, in the popup's coordinates.
    QRect cellRect(int index) const;
    QRect moreColoursRect() const;

  signals:
    void colourChosen(std::uint32_t colour);
    // Sent after the popup has closed, so that a dialog opened in answer is not covered by it.
    void moreColoursRequested();

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    // What a point is over: a cell's index, kMoreColours, or kNothing.
    static constexpr int kNothing = -1;
    static constexpr int kMoreColours = 40;
    int itemAt(QPoint pos) const;
    void setHovered(int item);
    QRect itemRect(int item) const;

    int currentCell_;
    int hovered_ = kNothing;
};

} // namespace twinscope::hexdump
