#pragma once

#include <QColor>
#include <QProxyStyle>

class QStyleOptionMenuItem;

namespace twinscope::app {

// The program's own menu look, whatever the platform style and palette: a flat grey menu
// bar whose titles light up with a gradient and open as a tab joined to their popup; light
// popups with a grey icon column, a lavender gradient in a dark violet frame under the
// highlighted item, thin grey separators, drawn ticks and embossed grey text for disabled
// items. Every colour is the program's own, so that a dark desktop palette cannot put grey
// text on the lavender gradient.
class MenuStyle : public QProxyStyle {
    Q_OBJECT
  public:
    // Sizes of popup items: the icon column, the label's start, the room the accelerator
    // leaves at the right edge, and what a separator measures.
    static constexpr int kIconColumn = 22;
    static constexpr int kLabelStart = kIconColumn + 4;
    static constexpr int kAccelRightGap = 10;
    static constexpr int kItemPadding = 8;
    static constexpr int kSeparatorWidth = kIconColumn + 4;
    static constexpr int kSeparatorHeight = 5;
    // Bar titles: the text starts this far in.
    static constexpr int kBarTextStart = 6;

    // The colours, as red, green, blue.
    static inline const QColor kBarBackground{221, 221, 221};
    static inline const QColor kBarHotTop{255, 255, 255};
    static inline const QColor kBarHotBottom{205, 200, 225};
    static inline const QColor kBarHotFrame{129, 129, 129};
    static inline const QColor kBarOpenFill{232, 232, 232};
    static inline const QColor kBarOpenFrame{120, 116, 86};
    static inline const QColor kItemHotTop{230, 225, 250};
    static inline const QColor kItemHotBottom{205, 200, 225};
    static inline const QColor kItemHotFrame{107, 94, 165};
    static inline const QColor kPopupBorder{129, 129, 129};
    static inline const QColor kPopupBackground{243, 243, 243};
    static inline const QColor kSeparatorLine{180, 180, 180};
    static inline const QColor kIconColumnColour{230, 230, 230};
    static inline const QColor kGreyText{109, 109, 109};
    static inline const QColor kTickDisabled{170, 159, 193};

    // Over the application's style, or over `base` (which the menu style then owns).
    explicit MenuStyle(QStyle* base = nullptr);

    // The width a popup item's text takes: the label, and after a gap the accelerator.
    static int textWidth(const QFontMetrics& metrics, const QString& text);

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

  private:
    void drawMenuItem(const QStyleOptionMenuItem* item, QPainter* painter) const;
    void drawBarItem(const QStyleOptionMenuItem* item, QPainter* painter) const;
};

} // namespace twinscope::app
