#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include <QColor>
#include <QFont>
#include <QWidget>

#include "core/compare/DifferenceMap.h"
#include "core/pe/PeImage.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QTableView;

namespace twinscope::app {
class ControlRegistry;
}

namespace twinscope::compare {

class DifferenceStrip;
class DifferencesModel;

// The "Differences" panel: every difference region of the two files at once, found on a helper
// thread, as a sortable list (filtered by section and by build noise) beside an overview strip.
// A click or Enter on a row, or a click on the strip, asks for that region to be shown.
class DifferencesPanel : public QWidget {
    Q_OBJECT
public:
    DifferencesPanel(QWidget* parent, app::ControlRegistry& registry, const QFont& font);
    ~DifferencesPanel() override;

    // Maps `extent` of `a` and `b`, unless that map is on view or being made already.
    void showFor(std::shared_ptr<const pe::PeImage> a, std::shared_ptr<const pe::PeImage> b,
                 const MapExtent& extent);
    // Shows no map, and says why.
    void clear(const QString& reason);
    // The difference on view: marked on the strip and selected in the list.
    void setCurrent(std::optional<std::uint64_t> offset1);
    void setHighlightColour(const QColor& colour);

    const DifferenceMap* map() const { return map_.get(); }
    // Wide enough for the offsets, the length and the start of the meaning.
    QSize sizeHint() const override { return {520, 400}; }
    bool busy() const { return worker_.joinable(); }

signals:
    void regionChosen(std::size_t index); // an index into map()->regions
    void filled();                         // the map asked for is on view

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start();
    void stopWorker();
    void progressed(unsigned generation, std::uint64_t done, std::uint64_t total);
    void found(unsigned generation, std::shared_ptr<const DifferenceMap> map);
    void applyFilter();
    void chooseRow(int row);
    void chooseOffset(std::uint64_t offset1);
    std::string sectionFilterValue() const; // the raw section name chosen, "" for all

    DifferenceStrip* strip_;
    QLabel* summary_;
    QProgressBar* progress_;
    QComboBox* sectionFilter_;
    QComboBox* noiseFilter_;
    QTableView* list_;
    DifferencesModel* model_;

    std::shared_ptr<const pe::PeImage> a_, b_; // what is asked for
    MapExtent extent_;
    std::shared_ptr<const DifferenceMap> map_; // what is on view
    std::shared_ptr<const pe::PeImage> shownA_, shownB_;
    std::optional<std::uint64_t> current_;
    unsigned generation_ = 0;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

} // namespace twinscope::compare
