#include "gui/packages/ReleasePairsModel.h"

#include "core/changes/ChangesText.h"
#include "core/packages/ReleaseText.h"

namespace twinscope::app {

namespace {

enum Column {
    Verdict,
    File,
    Functions,
    Changed,
    Inserted,
    Deleted,
    DataHunks,
    Size1,
    Size2,
    Note,
    Columns
};

} // namespace

void ReleasePairsModel::setPairs(const std::vector<packages::PairVerdict>& pairs)
{
    beginResetModel();
    pairs_ = pairs;
    endResetModel();
}

int ReleasePairsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(pairs_.size());
}

int ReleasePairsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Columns;
}

QVariant ReleasePairsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const packages::PairVerdict& p = pairs_[std::size_t(index.row())];
    const bool counted = p.counted();
    const auto number = [&](std::uint64_t n, bool shown) -> QVariant {
        if (role == kSortRole)
            return QVariant::fromValue<qulonglong>(shown ? n : 0);
        return shown ? QString::fromStdString(changes::groupedNumber(n)) : QString();
    };
    if (role == kVerdictRole)
        return int(p.verdict);
    if (role == kPairRole)
        return index.row();
    if (role == Qt::TextAlignmentRole)
        return index.column() >= Functions && index.column() <= Size2
                   ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                   : QVariant();
    if (role != Qt::DisplayRole && role != kSortRole)
        return {};
    switch (index.column()) {
    case Verdict:
        if (role == kSortRole)
            return int(p.verdict);
        return QString::fromLatin1(packages::verdictText(p.verdict));
    case File:
        return QString::fromStdString(packages::pairPathText(p));
    case Functions:
        return number(p.summary.functionsChanged, counted);
    case Changed:
        return number(p.summary.instructionsChanged, counted);
    case Inserted:
        return number(p.summary.inserted, counted);
    case Deleted:
        return number(p.summary.deleted, counted);
    case DataHunks:
        return number(p.summary.dataHunks, counted);
    case Size1:
        return number(p.size1, !p.first.empty());
    case Size2:
        return number(p.size2, !p.second.empty());
    case Note:
        return QString::fromStdString(packages::pairDetailText(p));
    }
    return {};
}

QVariant ReleasePairsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const kHeads[Columns] = {"Verdict",  "File",    "Functions",  "Changed",
                                                "Inserted", "Deleted", "Data hunks", "Size 1",
                                                "Size 2",   "Note"};
    return section >= 0 && section < Columns ? QString::fromLatin1(kHeads[section]) : QVariant();
}

} // namespace twinscope::app
