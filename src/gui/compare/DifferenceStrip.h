#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QWidget>

#include "core/compare/DifferenceMap.h"

namespace twinscope::compare {

// A narrow overview of the compared stretch, top to bottom: the first file's sections as bands,
// each difference region as a tick (build noise in grey), the difference on view marked. A
// click names the file offset under the pointer.
class DifferenceStrip : public QWidget {
    Q_OBJECT
public:
    explicit DifferenceStrip(QWidget* parent = nullptr);

    void setMap(std::shared_ptr<const DifferenceMap> map, std::vector<MapBand> bands);
    void setCurrent(std::optional<std::uint64_t> offset1);
    void setHighlightColour(const QColor& colour);

    // Where an offset of the first file is drawn, and the offset a row of pixels stands for.
    int yOf(std::uint64_t offset1) const;
    std::uint64_t offsetAt(int y) const;

    QSize sizeHint() const override { return {28, 300}; }

signals:
    void clicked(std::uint64_t offset1);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    int track() const { return std::max(1, height() - 2 * kMargin); }
    static constexpr int kMargin = 4;

    std::shared_ptr<const DifferenceMap> map_;
    std::vector<MapBand> bands_;
    std::optional<std::uint64_t> current_;
    QColor highlight_{Qt::red};
};

} // namespace twinscope::compare
