/*
 * Finds the changes between two images on a helper thread and shows them as a tree of groups and
 * hunks beside an aligned listing. A request goes from showFor to start, which runs the search;
 * its result is queued back to found, which fills the tree, and choosing a tree item makes select
 * fill the listing. a_ and b_ hold the request, shownA_ and shownB_ what the tree shows. One
 * search runs at a time, and generation_ tells a current result from an outdated one. Widgets and
 * members are changed on the window's thread alone.
 */
#include "gui/changes/ChangesView.h"

#include <algorithm>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/changes/ChangesText.h"
#include "core/changes/FindChanges.h"
#include "core/changes/SideBySide.h"
#include "gui/changes/ChangesListingModel.h"
#include "gui/shared/CommandIds.h"
#include "gui/shared/ControlRegistry.h"

namespace twinscope::changes {

namespace {

// What a row of the list of changes stands for.
constexpr int kGroupRole = Qt::UserRole;    // the group's index
constexpr int kHunkRole = Qt::UserRole + 1; // the hunk's index; -1 on a group's own row

} // namespace

ChangesView::ChangesView(QWidget* parent, app::ControlRegistry& registry, const QFont& font, const QColor& highlight)
    : QWidget(parent)
{
    summary_ = new QLabel(this);
    markMoved_ = new QCheckBox(QStringLiteral("Mark moved rows"), this);
    // Checked before its signal is connected: the model starts with marking on as well, so the two
    // agree without a toggle.
    markMoved_->setChecked(true);
    markMoved_->setToolTip(QStringLiteral("Rows that differ only in addresses that moved along with what they "
                                          "name are shown in grey"));
    debugInfo_ = new QCheckBox(QStringLiteral("Debug information"), this);
    debugInfo_->setToolTip(QStringLiteral("List the changes in debug information (.debug_* sections) hunk by hunk "
                                          "rather than count them per section"));
    auto* split = split_ = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    list_ = new QTreeWidget(split);
    list_->setFont(font);
    list_->setColumnCount(3);
    list_->setHeaderLabels({QStringLiteral("Function"), QStringLiteral("Hunks"), QStringLiteral("Changes")});
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Every column as wide as its longest text: names and counts are read whole, and the
    // list scrolls sideways when they are wider than it.
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    listing_ = new QTableView(split);
    split->addWidget(list_);
    split->addWidget(listing_);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({340, 740});

    auto* top = new QHBoxLayout;
    top->addWidget(summary_, 1);
    top->addWidget(debugInfo_);
    top->addWidget(markMoved_);
    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(2, 2, 2, 2);
    all->setSpacing(2);
    all->addLayout(top);
    all->addWidget(split, 1);
    registry.addWidget(app::id::ChangesSummary, summary_);
    registry.addWidget(app::id::MarkMovedRows, markMoved_);
    registry.addWidget(app::id::ChangesDebugInfo, debugInfo_);
    registry.addWidget(app::id::ChangesList, list_);
    registry.addWidget(app::id::ChangesListing, listing_);

    model_ = new ChangesListingModel(listing_);
    model_->setHighlightColour(highlight);
    listing_->setModel(model_);
    listing_->setFont(font);
    listing_->setShowGrid(false);
    listing_->setSelectionBehavior(QAbstractItemView::SelectRows);
    listing_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listing_->setWordWrap(false);
    listing_->verticalHeader()->hide();
    listing_->verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 2);
    // The addresses as wide as 16 digits; the two texts share the rest alike.
    for (int column : {0, 2})
        listing_->setColumnWidth(column, QFontMetrics(font).horizontalAdvance(QString(17, QLatin1Char('0'))));
    for (int column : {1, 3})
        listing_->horizontalHeader()->setSectionResizeMode(column, QHeaderView::Stretch);

    connect(list_, &QTreeWidget::currentItemChanged, this,
            [this](const QTreeWidgetItem* item) { select(item); });
    connect(list_, &QTreeWidget::itemExpanded, this, [this] { fitListWidth(); });
    connect(markMoved_, &QCheckBox::toggled, model_, &ChangesListingModel::setMarkMoved);
    // The files on view found again, their debug information counted or listed.
    connect(debugInfo_, &QCheckBox::toggled, this, [this] {
        if (!a_ || !b_)
            return;
        shownA_.reset();
        shownB_.reset();
        ++generation_; // a search under way is of the other kind: it starts again when it ends
        if (!busy())
            start();
    });
    clear();
}

ChangesView::~ChangesView()
{
    // Destroying a joinable std::thread ends the program, so the destructor waits until the search
    // has finished.
    if (worker_.joinable())
        worker_.join(); // its result, posted to this view, goes with it
}

// The raised generation makes a search under way outdated; when it ends, found sees no files in a_
// and b_ and starts nothing. changes_ is dropped before the list is emptied, so if that sends a
// change of current item, select shows no rows.
void ChangesView::clear()
{
    a_.reset();
    b_.reset();
    shownA_.reset();
    shownB_.reset();
    changes_.reset();
    groups_.clear();
    ++generation_;
    list_->clear();
    model_->setRows({}, 8);
    summary_->setText(QStringLiteral("Open two files to see what changed between them."));
}

void ChangesView::setHighlightColour(const QColor& colour)
{
    model_->setHighlightColour(colour);
}

// Both images must be non-null, as the search dereferences them. Files already on view are just
// announced again, and a running search for the same files is left to finish. Other files replace
// the request; if a search is running, found starts the new one after the old has ended.
void ChangesView::showFor(std::shared_ptr<const pe::PeImage> a, std::shared_ptr<const pe::PeImage> b)
{
    if (a == shownA_ && b == shownB_ && changes_) {
        emit shown();
        return;
    }
    if (a == a_ && b == b_ && busy())
        return; // being found
    a_ = std::move(a);
    b_ = std::move(b);
    ++generation_;
    if (!busy())
        start();
}

// Must not be called while busy() is true: assigning to a joinable std::thread ends the program.
// The old results go first, so nothing of the former files stays on view or counts as shown during
// the search.
void ChangesView::start()
{
    summary_->setText(QStringLiteral("Finding changes..."));
    summary_->setToolTip({});
    changes_.reset();
    groups_.clear();
    shownA_.reset();
    shownB_.reset();
    list_->clear();
    model_->setRows({}, 8);
    const unsigned generation = generation_;
    const ChangeOptions options{kDefaultContext, debugInfo_->isChecked()};
    // The thread owns copies of the pointers and options, so clear or showFor may replace a_ and
    // b_ while it runs. It reads no widget: the check box was read above, on the window's thread.
    worker_ = std::thread([this, a = a_, b = b_, generation, options] {
        std::shared_ptr<const ChangeSet> set;
        try {
            set = std::make_shared<const ChangeSet>(findChanges(*a, *b, options));
        } catch (...) {
            // Out of memory or threads: said below, in place of the changes.
        }
        // Queued to the window's thread, where found may touch widgets and members. A null set
        // tells it that the search failed.
        QMetaObject::invokeMethod(this, [this, generation, set] { found(generation, set); }, Qt::QueuedConnection);
    });
}

void ChangesView::found(unsigned generation, std::shared_ptr<const ChangeSet> changes)
{
    // Posting the result was the thread's last step, so this wait is short. It also makes busy()
    // false, which start relies on below.
    worker_.join();
    // If generation 3 was searched and the debug box toggled meanwhile, generation_ is 4: this
    // result is dropped and the search runs again with the new option.
    if (generation != generation_) {
        if (a_ && b_)
            start(); // other files were asked for meanwhile
        return;
    }
    // shownA_ and shownB_ stay empty after a failure, so asking for the same files again starts a
    // new search.
    if (!changes) {
        summary_->setText(QStringLiteral("The changes between these files could not be found (not enough memory)."));
        return;
    }
    shownA_ = a_;
    shownB_ = b_;
    changes_ = std::move(changes);
    // The notes (sections in one file only, limits reached) come with the pointer.
    QString notes = QString::fromStdString(debugLine(changes_->debug));
    for (const std::string& note : changes_->notes)
        notes += (notes.isEmpty() ? QString() : QStringLiteral("\n")) + QString::fromStdString(note);
    summary_->setText(QString::fromStdString(summaryLine(changes_->summary)) +
                      (changes_->debug.empty() ? QString() : QStringLiteral("; debug information differs")) +
                      (notes.isEmpty() ? QString() : QStringLiteral(" (more...)")));
    // Escaped before the line breaks become tags, or those tags would be escaped too.
    summary_->setToolTip(notes.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    // One PE32+ file is enough to give both address columns 16 digits, so the two sides are
    // written alike.
    digits_ = shownA_->arch == pe::Arch::Pe32Plus || shownB_->arch == pe::Arch::Pe32Plus ? 16 : 8;
    groups_ = groupHunks(*changes_);
    list_->clear();
    // One row per function (or section of data) with its hunk count; its hunks beneath it,
    // each where it starts in both files.
    QList<QTreeWidgetItem*> rows;
    rows.reserve(qsizetype(groups_.size()));
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        const HunkGroup& group = groups_[g];
        auto* row = new QTreeWidgetItem({QString::fromStdString(group.title), QString::number(group.hunks.size()),
                                         QString::fromStdString(countsText(group))});
        // The roles carry indexes into groups_ and changes_->hunks, which select turns back into
        // rows. They hold only as long as the tree and those two belong to the same result.
        row->setData(0, kGroupRole, int(g));
        row->setData(0, kHunkRole, -1);
        row->setTextAlignment(1, Qt::AlignCenter);
        for (std::size_t h : group.hunks) {
            const Hunk& hunk = changes_->hunks[h];
            QString what = QString::fromStdString(countsText(hunk));
            if (!hunk.code && !hunk.meaning.empty())
                what += QStringLiteral(": ") + QString::fromStdString(hunk.meaning);
            auto* child = new QTreeWidgetItem(row, {QString::fromStdString(hunkPlace(hunk, digits_)), QString(), what});
            child->setData(0, kGroupRole, int(g));
            child->setData(0, kHunkRole, int(h));
        }
        rows.append(row);
    }
    list_->addTopLevelItems(rows);
    // Sends currentItemChanged at once, so select runs here and needs changes_, groups_ and
    // digits_ already set. The first group is thus listed without a click.
    if (!rows.isEmpty())
        list_->setCurrentItem(rows.front());
    fitListWidth();
    emit shown();
}

// With sizes 340 and 740 the total is 1080 and the limit 540: a need of 420 gives 420 and 660, a
// need of 700 gives 540 and 540, and a need of 300 changes nothing.
void ChangesView::fitListWidth()
{
    list_->header()->resizeSections(QHeaderView::ResizeToContents);
    const int needed = list_->header()->length() + 2 * list_->frameWidth() +
                       list_->verticalScrollBar()->sizeHint().width();
    QList<int> sizes = split_->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    const int wanted = std::min(needed, total / 2);
    if (sizes.size() != 2 || total <= 0 || wanted <= sizes[0])
        return;
    split_->setSizes({wanted, total - wanted});
}

void ChangesView::select(const QTreeWidgetItem* item)
{
    if (!changes_ || !item) {
        model_->setRows({}, 8);
        return;
    }
    const int group = item->data(0, kGroupRole).toInt();
    const int hunk = item->data(0, kHunkRole).toInt();
    // A hunk of -1 passes this test: it marks a group's own row and leads to the group's hunks
    // below.
    if (group < 0 || std::size_t(group) >= groups_.size() || hunk >= int(changes_->hunks.size())) {
        model_->setRows({}, 8);
        return;
    }
    // A function's row shows all its hunks one after another; a hunk's row that hunk alone.
    model_->setRows(hunk < 0 ? sideBySide(*changes_, groups_[std::size_t(group)])
                             : sideBySide(changes_->hunks[std::size_t(hunk)]),
                    digits_);
    listing_->scrollToTop();
}

} // namespace twinscope::changes
