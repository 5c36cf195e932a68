/*
 * Presents the regions of a difference map as a table that can be filtered and sorted without
 * touching the map. order_ leads from a row to its region and rowOfRegion_ back from a region to
 * its row. A new map, filter or sort column all go through rebuild, which makes both tables anew
 * under a model reset. A view loses its selection by that and has to find its row again with
 * rowOf.
 */
#include "gui/compare/DifferencesModel.h"

#include <algorithm>

#include <QColor>
#include <QFont>

namespace twinscope::compare {

DifferencesModel::DifferencesModel(QObject* parent) : QAbstractTableModel(parent) {}

void DifferencesModel::setMap(std::shared_ptr<const DifferenceMap> map)
{
    map_ = std::move(map);
    rebuild();
}

void DifferencesModel::setFilter(const std::string& section, NoiseFilter noise)
{
    section_ = section;
    noise_ = noise;
    rebuild();
}

// Also -1 for an index past the map's regions, and for every index while there is no map, as the
// table is empty then.
int DifferencesModel::rowOf(std::size_t region) const
{
    return region < rowOfRegion_.size() ? rowOfRegion_[region] : -1;
}

// Filters first, then sorts, then inverts the order into rowOfRegion_. With regions 0, 1 and 2 of
// lengths 8, 4 and 8, sorting by length gives order_ 1, 0, 2 and rowOfRegion_ 1, 0, 2; with region
// 1 filtered out they are 0, 2 and 0, -1, 1.
void DifferencesModel::rebuild()
{
    beginResetModel();
    order_.clear();
    rowOfRegion_.clear();
    if (map_) {
        const auto& regions = map_->regions;
        for (std::size_t k = 0; k < regions.size(); ++k)
            if (regionShown(*map_, regions[k], section_, noise_))
                order_.push_back(k);
        const auto key = [&](std::size_t k) -> std::uint64_t {
            switch (sortColumn_) {
            case Offset1:
                return regions[k].offset1;
            case Offset2:
                return regions[k].offset2;
            case Length:
                return regions[k].length;
            default:
                return k;
            }
        };
        if (sortColumn_ == Section || sortColumn_ == Meaning) {
            // By the texts the rows show, each made once.
            std::vector<std::string> texts(regions.size());
            // Kept by region index, so the comparison can look up the values of order_ directly;
            // texts of regions filtered out stay empty and unused.
            for (const std::size_t k : order_) {
                const RegionTexts t = regionTexts(*map_, regions[k]);
                texts[k] = sortColumn_ == Section ? t.section : t.meaning;
            }
            std::stable_sort(order_.begin(), order_.end(),
                             [&](std::size_t x, std::size_t y) { return texts[x] < texts[y]; });
        } else {
            // order_ was filled in map order and the sort is stable, so equal keys stay in that
            // order. Descending order reverses the whole result, ties included: lengths 8, 4, 8
            // give regions 2, 0, 1.
            std::stable_sort(order_.begin(), order_.end(),
                             [&](std::size_t x, std::size_t y) { return key(x) < key(y); });
        }
        if (sortOrder_ == Qt::DescendingOrder)
            std::reverse(order_.begin(), order_.end());
        rowOfRegion_.assign(regions.size(), -1);
        for (std::size_t row = 0; row < order_.size(); ++row)
            rowOfRegion_[order_[row]] = static_cast<int>(row);
    }
    // modelReset goes out here, when order_ and rowOfRegion_ agree, so a listener may call rowOf
    // and rowCount at once.
    endResetModel();
}

void DifferencesModel::sort(int column, Qt::SortOrder order)
{
    sortColumn_ = column;
    sortOrder_ = order;
    rebuild();
}

int DifferencesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int DifferencesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DifferencesModel::data(const QModelIndex& index, int role) const
{
    if (!map_ || !index.isValid() || index.row() >= rowCount())
        return {};
    const std::size_t k = order_[std::size_t(index.row())];
    const DifferenceRegion& r = map_->regions[k];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        const RegionTexts t = regionTexts(*map_, r);
        QString text;
        switch (index.column()) {
        case Number:
            // The region's place in the map, not its row: region 4 reads 5 under whatever sorting
            // or filter.
            text = QString::number(k + 1);
            break;
        case Offset1:
            text = QString::fromStdString(t.offset1);
            break;
        case Offset2:
            text = QString::fromStdString(t.offset2);
            break;
        case Length:
            text = QString::fromStdString(t.length);
            break;
        case Section:
            text = QString::fromStdString(t.section);
            break;
        case Meaning:
            text = QString::fromStdString(t.meaning);
            break;
        default:
            break;
        }
        if (role == Qt::ToolTipRole)
            return r.noise ? text + QStringLiteral(" (build noise)") : text;
        return text;
    }
    if (role == Qt::TextAlignmentRole && (index.column() == Number || index.column() == Length))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ForegroundRole && r.noise)
        return QColor(Qt::gray);
    if (role == Qt::FontRole && r.noise) {
        QFont font;
        font.setItalic(true);
        return font;
    }
    return {};
}

QVariant DifferencesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The titles follow the order of the Column enum, which indexes them.
    static const char* const titles[ColumnCount] = {"#", "Offset 1", "Offset 2", "Length", "Section", "Meaning"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(titles[section]) : QString();
}

} // namespace twinscope::compare
