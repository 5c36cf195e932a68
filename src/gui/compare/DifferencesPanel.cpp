/*
 * Maps the differences between two images on a helper thread and offers them as a strip and a
 * filtered list that stay in step. showFor records the request and start runs the scan, which
 * queues its progress and at last its map to the window's thread; found then hands the map to the
 * strip and the model. stop_ asks a scan to end early, and generation_ keeps its late messages
 * from being taken for current ones. Clicks and the Enter key lead to regionChosen, while
 * setCurrent marks the difference on view without sending it.
 */
#include "gui/compare/DifferencesPanel.h"

#include <algorithm>

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTableView>
#include <QVBoxLayout>

#include "core/pe/NameText.h"
#include "gui/compare/DifferenceStrip.h"
#include "gui/compare/DifferencesModel.h"
#include "gui/shared/CommandIds.h"
#include "gui/shared/ControlRegistry.h"

namespace twinscope::compare {

DifferencesPanel::DifferencesPanel(QWidget* parent, app::ControlRegistry& registry, const QFont& font)
    : QWidget(parent)
{
    strip_ = new DifferenceStrip(this);
    summary_ = new QLabel(this);
    summary_->setWordWrap(true);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(8);
    progress_->hide();
    sectionFilter_ = new QComboBox(this);
    sectionFilter_->setToolTip(QStringLiteral("Show the regions of one section"));
    noiseFilter_ = new QComboBox(this);
    // The index of an item is cast to NoiseFilter in applyFilter and chooseOffset, so the items
    // must keep the order of that enum.
    noiseFilter_->addItems({QStringLiteral("All regions"), QStringLiteral("Without build noise"),
                            QStringLiteral("Build noise only")});
    noiseFilter_->setToolTip(QStringLiteral("Build noise: time stamps, checksum, PDB signature, Rich header, "
                                            "certificates"));
    list_ = new QTableView(this);
    model_ = new DifferencesModel(list_);
    // The view connects to modelReset here, before the panel does below. Its own reset thus runs
    // first and does not undo the selection that setCurrent makes again.
    list_->setModel(model_);
    list_->setFont(font);
    list_->setSortingEnabled(true);
    // Enabling sorting sorts at once by whatever the header indicates, so the starting order is
    // set after it.
    list_->sortByColumn(DifferencesModel::Number, Qt::AscendingOrder);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setShowGrid(false);
    list_->setWordWrap(false);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 2);
    list_->horizontalHeader()->setStretchLastSection(true);
    const int digit = QFontMetrics(font).horizontalAdvance(QLatin1Char('0'));
    list_->setColumnWidth(DifferencesModel::Number, digit * 6);
    list_->setColumnWidth(DifferencesModel::Offset1, digit * 10);
    list_->setColumnWidth(DifferencesModel::Offset2, digit * 10);
    list_->setColumnWidth(DifferencesModel::Length, digit * 8);
    list_->setColumnWidth(DifferencesModel::Section, digit * 10);
    // No header is cut: each column has room for its title and the sort arrow beside it.
    for (int column = 0; column < model_->columnCount(); ++column)
        list_->setColumnWidth(column, std::max(list_->columnWidth(column),
                                               list_->horizontalHeader()->sectionSizeHint(column)));
    list_->installEventFilter(this);

    auto* filters = new QHBoxLayout;
    filters->addWidget(sectionFilter_, 1);
    filters->addWidget(noiseFilter_, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(summary_);
    right->addWidget(progress_);
    right->addLayout(filters);
    right->addWidget(list_, 1);
    auto* all = new QHBoxLayout(this);
    all->setContentsMargins(2, 2, 2, 2);
    all->addWidget(strip_);
    all->addLayout(right, 1);

    registry.addWidget(app::id::DifferencesStrip, strip_);
    registry.addWidget(app::id::DifferencesSummary, summary_);
    registry.addWidget(app::id::DifferencesProgress, progress_);
    registry.addWidget(app::id::DifferencesSectionFilter, sectionFilter_);
    registry.addWidget(app::id::DifferencesNoiseFilter, noiseFilter_);
    registry.addWidget(app::id::DifferencesList, list_);

    connect(list_, &QTableView::clicked, this, [this](const QModelIndex& index) { chooseRow(index.row()); });
    connect(strip_, &DifferenceStrip::clicked, this, &DifferencesPanel::chooseOffset);
    connect(sectionFilter_, &QComboBox::currentIndexChanged, this, &DifferencesPanel::applyFilter);
    connect(noiseFilter_, &QComboBox::currentIndexChanged, this, &DifferencesPanel::applyFilter);
    // A new order keeps the difference on view selected.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { setCurrent(current_); });
    clear(QStringLiteral("Open two files to see where they differ."));
}

DifferencesPanel::~DifferencesPanel()
{
    stopWorker();
}

// The thread calls back into this panel, so it must have ended before the panel goes. This blocks
// until the scan has seen stop_ and returned.
void DifferencesPanel::stopWorker()
{
    if (!worker_.joinable())
        return;
    stop_ = true; // the scan ends at its next progress report
    worker_.join();
    stop_ = false;
}

// A running scan is told to stop but not waited for: found joins it later, sees the raised
// generation and, with a_ and b_ empty, starts nothing. map_ is dropped before the section filter
// is emptied, so an applyFilter set off by that leaves the summary alone.
void DifferencesPanel::clear(const QString& reason)
{
    a_.reset();
    b_.reset();
    shownA_.reset();
    shownB_.reset();
    map_.reset();
    ++generation_;
    stop_ = busy(); // a map being made is of no use now
    model_->setMap(nullptr);
    strip_->setMap(nullptr, {});
    sectionFilter_->clear();
    progress_->hide();
    summary_->setText(reason);
}

void DifferencesPanel::setHighlightColour(const QColor& colour)
{
    strip_->setHighlightColour(colour);
}

// Both images must be non-null, as the scan dereferences them. The same files with another extent
// count as a new request. Since only one scan may run, a new request during a scan stops it and
// leaves the start to found.
void DifferencesPanel::showFor(std::shared_ptr<const pe::PeImage> a, std::shared_ptr<const pe::PeImage> b,
                               const MapExtent& extent)
{
    if (a == shownA_ && b == shownB_ && map_ && map_->extent == extent) {
        emit filled();
        return;
    }
    if (a == a_ && b == b_ && extent == extent_ && busy())
        return; // being made
    a_ = std::move(a);
    b_ = std::move(b);
    extent_ = extent;
    ++generation_;
    if (busy())
        stop_ = true; // it starts again on the new files when it ends
    else
        start();
}

// Needs the former thread joined, as assigning to a joinable std::thread ends the program. The
// section filter is left filled, so that found can keep the user's choice.
void DifferencesPanel::start()
{
    summary_->setText(QStringLiteral("Finding the differences..."));
    progress_->setValue(0);
    progress_->show();
    map_.reset();
    shownA_.reset();
    shownB_.reset();
    model_->setMap(nullptr);
    strip_->setMap(nullptr, {});
    stop_ = false;
    const unsigned generation = generation_;
    worker_ = std::thread([this, a = a_, b = b_, extent = extent_, generation] {
        std::shared_ptr<const DifferenceMap> map;
        try {
            MapOptions options = standardMapOptions(*a, *b);
            // Runs on the helper thread, so it touches no widget: it queues the numbers to the
            // panel and reads stop_. Returning false ends the scan.
            options.progress = [this, generation](std::uint64_t done, std::uint64_t total) {
                QMetaObject::invokeMethod(
                    this, [this, generation, done, total] { progressed(generation, done, total); },
                    Qt::QueuedConnection);
                return !stop_.load();
            };
            map = std::make_shared<const DifferenceMap>(mapDifferences(*a, *b, extent, options));
        } catch (...) {
            // Out of memory: said below, in place of the map.
        }
        QMetaObject::invokeMethod(this, [this, generation, map] { found(generation, map); }, Qt::QueuedConnection);
    });
}

// Scales to the bar's range of 1000: 3,000,000 of 12,000,000 bytes give 250. Reports from an
// outdated scan are ignored, and a total of 0 is kept from the division.
void DifferencesPanel::progressed(unsigned generation, std::uint64_t done, std::uint64_t total)
{
    if (generation == generation_ && total != 0)
        progress_->setValue(static_cast<int>(done * 1000 / total));
}

void DifferencesPanel::found(unsigned generation, std::shared_ptr<const DifferenceMap> map)
{
    if (worker_.joinable())
        worker_.join();
    stop_ = false;
    // An outdated map is dropped even if complete. The join above has made busy() false, so a
    // waiting request can start now.
    if (generation != generation_) {
        if (a_ && b_)
            start(); // other files or another stretch were asked for meanwhile
        return;
    }
    progress_->hide();
    // Scans stopped by clear or showFor were sorted out above by their generation, so a missing or
    // incomplete map here is a failure. Nothing is recorded as shown, and asking again starts a
    // new scan.
    if (!map || !map->complete) {
        summary_->setText(QString::fromLatin1(kMapFailedText));
        return;
    }
    map_ = std::move(map);
    shownA_ = a_;
    shownB_ = b_;
    // map_ is already set at this point because the model's reset calls setCurrent, which looks up
    // the region there.
    model_->setMap(map_);
    strip_->setMap(map_, mapBands(*shownA_, *map_));
    strip_->setCurrent(current_);
    const QString keep = sectionFilter_->currentData().toString();
    // Emptying and filling the box changes its current index; with signals on, applyFilter would
    // run on a half-filled list. It is called once below instead.
    sectionFilter_->blockSignals(true);
    sectionFilter_->clear();
    sectionFilter_->addItem(QStringLiteral("All sections"), QString());
    // The item shows the readable name but carries the raw bytes as Latin-1, one character per
    // byte, so sectionFilterValue gets the same bytes back.
    for (const std::string& name : regionSections(*map_))
        sectionFilter_->addItem(QString::fromStdString(pe::shownName(name)), QString::fromLatin1(name.data(), qsizetype(name.size())));
    // A section that the new map lacks is not found, and -1 becomes 0: all sections.
    sectionFilter_->setCurrentIndex(std::max(0, sectionFilter_->findData(keep)));
    sectionFilter_->blockSignals(false);
    applyFilter();
    emit filled();
}

// The model is filtered first, as the summary takes the number of rows left. Without a map the
// filter is still stored and applies to the next one.
void DifferencesPanel::applyFilter()
{
    model_->setFilter(sectionFilterValue(), static_cast<NoiseFilter>(std::max(0, noiseFilter_->currentIndex())));
    if (!map_)
        return;
    summary_->setText(QString::fromStdString(mapSummaryText(*map_, std::size_t(model_->rowCount()))));
    setCurrent(current_);
}

// The offset is kept even without a map, so found and each model reset can apply it again.
void DifferencesPanel::setCurrent(std::optional<std::uint64_t> offset1)
{
    current_ = offset1;
    strip_->setCurrent(offset1);
    if (!map_ || !offset1)
        return;
    // The region holding the difference on view, selected without being chosen again.
    const std::size_t region = map_->regionAtOrAfter(*offset1);
    // A region that starts after the offset does not hold it: for offset 0x500 and a region
    // starting at 0x600 the row is -1, as it is for a region filtered out, and the selection is
    // cleared.
    const int row = region < map_->regions.size() && map_->regions[region].offset1 <= *offset1
                        ? model_->rowOf(region)
                        : -1;
    if (row < 0) {
        list_->clearSelection();
        return;
    }
    list_->selectRow(row);
    list_->scrollTo(model_->index(row, 0));
}

std::string DifferencesPanel::sectionFilterValue() const
{
    return sectionFilter_->currentData().toString().toLatin1().toStdString();
}

void DifferencesPanel::chooseRow(int row)
{
    // The row may be -1, when Enter is pressed with no current row; nothing is chosen then.
    if (map_ && row >= 0 && row < model_->rowCount())
        emit regionChosen(model_->regionAt(row));
}

void DifferencesPanel::chooseOffset(std::uint64_t offset1)
{
    if (!map_)
        return;
    // The nearest of the regions the list shows: a click never goes to one filtered out.
    const std::size_t region = nearestShownRegion(*map_, offset1, sectionFilterValue(),
                                                  static_cast<NoiseFilter>(std::max(0, noiseFilter_->currentIndex())));
    // An index past the last region counts as nothing found, and the click has no effect.
    if (region < map_->regions.size())
        emit regionChosen(region);
}

bool DifferencesPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Enter chooses the current row as a click does; returning true keeps the key from the
        // list. Other keys pass on, so moving with the arrows chooses nothing.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            chooseRow(list_->currentIndex().row());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace twinscope::compare
