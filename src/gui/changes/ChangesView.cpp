#include "gui/changes/ChangesView.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QTableView>

#include "core/changes/ChangesText.h"
#include "core/changes/FindChanges.h"
#include "core/changes/SideBySide.h"
#include "gui/changes/ChangesListingModel.h"
#include "gui/shared/CommandIds.h"
#include "gui/shared/ControlRegistry.h"

namespace twinscope::changes {

ChangesView::ChangesView(QWidget* parent, app::ControlRegistry& registry, const QFont& font, const QColor& highlight)
    : QWidget(parent)
{
    summary_ = registry.place(new QLabel(this), app::id::ChangesSummary, 2, 2, 860, 20);
    markMoved_ = registry.place(new QCheckBox(QStringLiteral("Mark moved rows"), this), app::id::MarkMovedRows, 900,
                                2, 170, 20);
    markMoved_->setChecked(true);
    markMoved_->setToolTip(QStringLiteral("Rows that differ only in addresses that moved along with what they "
                                          "name are shown in grey"));
    list_ = registry.place(new QListWidget(this), app::id::ChangesList, 2, 24, 300, 378);
    list_->setFont(font);
    listing_ = registry.place(new QTableView(this), app::id::ChangesListing, 306, 24, 770, 378);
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
    listing_->horizontalHeader()->setStretchLastSection(true);
    for (int column : {0, 2})
        listing_->setColumnWidth(column, QFontMetrics(font).horizontalAdvance(QString(17, QLatin1Char('0'))));
    listing_->setColumnWidth(1, 250);

    connect(list_, &QListWidget::currentRowChanged, this, &ChangesView::select);
    connect(markMoved_, &QCheckBox::toggled, model_, &ChangesListingModel::setMarkMoved);
    clear();
}

ChangesView::~ChangesView()
{
    if (worker_.joinable())
        worker_.join(); // its result, posted to this view, goes with it
}

void ChangesView::clear()
{
    a_.reset();
    b_.reset();
    shownA_.reset();
    shownB_.reset();
    changes_.reset();
    ++generation_;
    list_->clear();
    model_->setRows({}, 8);
    summary_->setText(QStringLiteral("Open two files to see what changed between them."));
}

void ChangesView::setHighlightColour(const QColor& colour)
{
    model_->setHighlightColour(colour);
}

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

void ChangesView::start()
{
    summary_->setText(QStringLiteral("Finding changes..."));
    summary_->setToolTip({});
    changes_.reset();
    shownA_.reset();
    shownB_.reset();
    list_->clear();
    model_->setRows({}, 8);
    const unsigned generation = generation_;
    worker_ = std::thread([this, a = a_, b = b_, generation] {
        std::shared_ptr<const ChangeSet> set;
        try {
            set = std::make_shared<const ChangeSet>(findChanges(*a, *b));
        } catch (...) {
            // Out of memory or threads: said below, in place of the changes.
        }
        QMetaObject::invokeMethod(this, [this, generation, set] { found(generation, set); }, Qt::QueuedConnection);
    });
}

void ChangesView::found(unsigned generation, std::shared_ptr<const ChangeSet> changes)
{
    worker_.join();
    if (generation != generation_) {
        if (a_ && b_)
            start(); // other files were asked for meanwhile
        return;
    }
    if (!changes) {
        summary_->setText(QStringLiteral("The changes between these files could not be found (not enough memory)."));
        return;
    }
    shownA_ = a_;
    shownB_ = b_;
    changes_ = std::move(changes);
    // The notes (sections in one file only, limits reached) come with the pointer.
    QString notes;
    for (const std::string& note : changes_->notes)
        notes += (notes.isEmpty() ? QString() : QStringLiteral("\n")) + QString::fromStdString(note);
    summary_->setText(QString::fromStdString(summaryLine(changes_->summary)) + (notes.isEmpty() ? QString() : QStringLiteral(" (more...)")));
    summary_->setToolTip(notes.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    list_->clear();
    for (const Hunk& h : changes_->hunks)
        list_->addItem(QString::fromStdString(hunkTitle(h)));
    if (!changes_->hunks.empty())
        list_->setCurrentRow(0);
    emit shown();
}

void ChangesView::select(int row)
{
    if (!changes_ || row < 0 || std::size_t(row) >= changes_->hunks.size()) {
        model_->setRows({}, 8);
        return;
    }
    const bool wide = shownA_->arch == pe::Arch::Pe32Plus || shownB_->arch == pe::Arch::Pe32Plus;
    model_->setRows(sideBySide(changes_->hunks[std::size_t(row)]), wide ? 16 : 8);
    listing_->scrollToTop();
}

} // namespace twinscope::changes
