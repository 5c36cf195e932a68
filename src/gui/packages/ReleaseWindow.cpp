#include "gui/packages/ReleaseWindow.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>

#include "core/packages/ReleaseText.h"
#include "core/pe/UserMessage.h"
#include "gui/packages/ReleasePairsModel.h"
#include "gui/shared/CommandIds.h"
#include "gui/shared/ControlRegistry.h"
#include "gui/shared/UserInteraction.h"

namespace twinscope::app {

namespace {

// The choices of the verdict filter: everything, what is not the same, or one verdict.
constexpr int kAllVerdicts = -1, kNotSame = -2;

class PairFilter : public QSortFilterProxyModel {
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setVerdict(int verdict)
    {
        verdict_ = verdict;
        invalidateFilter();
    }

  protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        const QModelIndex verdict = sourceModel()->index(row, 0, parent);
        const int v = verdict.data(ReleasePairsModel::kVerdictRole).toInt();
        if (verdict_ == kNotSame &&
            (v == int(packages::Verdict::Identical) || v == int(packages::Verdict::NoiseOnly)))
            return false;
        if (verdict_ >= 0 && v != verdict_)
            return false;
        return QSortFilterProxyModel::filterAcceptsRow(row, parent);
    }

  private:
    int verdict_ = kAllVerdicts;
};

} // namespace

ReleaseWindow::ReleaseWindow(QWidget* owner, ControlRegistry& registry,
                             UserInteraction& interaction)
    : QWidget(owner, Qt::Window), interaction_(interaction)
{
    setWindowTitle(QStringLiteral("Compare folders or packages"));
    registry.addWidget(id::ReleaseWindow, this);
    auto* grid = new QGridLayout(this);
    const int fieldIds[2] = {id::FirstReleaseField, id::SecondReleaseField};
    const int folderIds[2] = {id::FirstReleaseFolder, id::SecondReleaseFolder};
    const int archiveIds[2] = {id::FirstReleaseArchive, id::SecondReleaseArchive};
    for (int k = 0; k < 2; ++k) {
        grid->addWidget(
            new QLabel(k == 0 ? QStringLiteral("First:") : QStringLiteral("Second:"), this), k, 0);
        fields_[k] = new QLineEdit(this);
        fields_[k]->setPlaceholderText(
            QStringLiteral("A folder, or an archive (zip, tar.gz, an npm or NuGet package, ...)"));
        registry.addWidget(fieldIds[k], fields_[k]);
        grid->addWidget(fields_[k], k, 1, 1, 3);
        auto* folder = new QPushButton(QStringLiteral("Folder..."), this);
        auto* archive = new QPushButton(QStringLiteral("Archive..."), this);
        registry.addWidget(folderIds[k], folder);
        registry.addWidget(archiveIds[k], archive);
        grid->addWidget(folder, k, 4);
        grid->addWidget(archive, k, 5);
        QLineEdit* field = fields_[k];
        connect(folder, &QPushButton::clicked, this, [this, field] { choose(field, true); });
        connect(archive, &QPushButton::clicked, this, [this, field] { choose(field, false); });
        connect(field, &QLineEdit::returnPressed, this, &ReleaseWindow::compareFields);
    }
    auto* compareButton = new QPushButton(QStringLiteral("Compare"), this);
    compareButton->setDefault(true);
    registry.addWidget(id::ReleaseCompareButton, compareButton);
    connect(compareButton, &QPushButton::clicked, this, &ReleaseWindow::compareFields);
    grid->addWidget(compareButton, 2, 0);
    filter_ = new QLineEdit(this);
    filter_->setPlaceholderText(QStringLiteral("Filter by path"));
    filter_->setClearButtonEnabled(true);
    registry.addWidget(id::ReleaseFilter, filter_);
    grid->addWidget(filter_, 2, 1, 1, 2);
    verdicts_ = new QComboBox(this);
    verdicts_->addItem(QStringLiteral("All files"), kAllVerdicts);
    verdicts_->addItem(QStringLiteral("All but the same"), kNotSame);
    for (int v = 0; v < 8; ++v)
        verdicts_->addItem(
            QString::fromLatin1(packages::verdictText(static_cast<packages::Verdict>(v))), v);
    registry.addWidget(id::ReleaseVerdictFilter, verdicts_);
    grid->addWidget(verdicts_, 2, 3, 1, 3);

    model_ = new ReleasePairsModel(this);
    proxy_ = new PairFilter(this);
    proxy_->setSourceModel(model_);
    proxy_->setSortRole(ReleasePairsModel::kSortRole);
    proxy_->setFilterKeyColumn(1);
    proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    list_ = new QTableView(this);
    list_->setModel(proxy_);
    list_->setSortingEnabled(true);
    list_->sortByColumn(0, Qt::AscendingOrder);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    list_->horizontalHeader()->setStretchLastSection(true);
    registry.addWidget(id::ReleaseList, list_);
    grid->addWidget(list_, 3, 0, 1, 6);
    connect(list_, &QTableView::doubleClicked, this, &ReleaseWindow::openRow);
    connect(list_, &QTableView::activated, this, &ReleaseWindow::openRow); // Enter on a row
    summary_ = new QLabel(this);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    registry.addWidget(id::ReleaseSummary, summary_);
    grid->addWidget(summary_, 4, 0, 1, 6);
    grid->setColumnStretch(1, 1);
    connect(filter_, &QLineEdit::textChanged, this, &ReleaseWindow::applyFilter);
    connect(verdicts_, &QComboBox::currentIndexChanged, this, &ReleaseWindow::applyFilter);
    resize(980, 560);
}

ReleaseWindow::~ReleaseWindow() = default;

void ReleaseWindow::choose(QLineEdit* field, bool folder)
{
    const QString title =
        field == fields_[0] ? QStringLiteral("First release") : QStringLiteral("Second release");
    QString path;
    if (folder) {
        path = interaction_.chooseFolder(this, title);
    } else {
        const QStringList chosen = interaction_.chooseFilesToOpen(
            this, title,
            QStringLiteral(
                "Archives (*.zip,*.tgz,*.tar.*,*.nupkg,*.whl,*.7z)|*.zip;*.tgz;*.tar;*.tar.*;*.txz;"
                "*.nupkg;*.snupkg;*.whl;*.7z;*.jar;*.vsix|All Files (*.*)|*.*"));
        if (!chosen.isEmpty())
            path = chosen.first();
    }
    if (!path.isEmpty())
        field->setText(path);
}

void ReleaseWindow::compare(const QString& first, const QString& second)
{
    fields_[0]->setText(first);
    fields_[1]->setText(second);
    compareFields();
}

void ReleaseWindow::compareFields()
{
    const std::string first = fields_[0]->text().toStdString(),
                      second = fields_[1]->text().toStdString();
    if (first.empty() || second.empty()) {
        interaction_.showMessage(this, packages::releasesNeededMessage());
        return;
    }
    std::unique_ptr<packages::ReleaseSession> session;
    const bool done = interaction_.runLongWork(
        this, QStringLiteral("Comparing the releases..."), [&](Progress& progress) {
            if (!progress.at(0, 1))
                return;
            session = std::make_unique<packages::ReleaseSession>(first, second);
            progress.at(1, 1);
        });
    if (!done || !session)
        return;
    const std::string problems = packages::releaseProblems(session->first(), session->second());
    if (!problems.empty() &&
        (session->first().entries.empty() || session->second().entries.empty())) {
        interaction_.showMessage(this, packages::unreadableReleasesMessage(problems));
        return;
    }
    session_ = std::move(session);
    model_->setPairs(session_->comparison().pairs);
    list_->resizeColumnsToContents();
    summary_->setText(
        QString::fromStdString(packages::comparisonSummaryText(session_->comparison()) +
                               (problems.empty() ? "" : "\n" + problems)));
}

void ReleaseWindow::applyFilter()
{
    static_cast<PairFilter*>(proxy_)->setVerdict(verdicts_->currentData().toInt());
    proxy_->setFilterFixedString(filter_->text());
}

void ReleaseWindow::openRow(const QModelIndex& index)
{
    if (!session_ || !index.isValid())
        return;
    const int row = proxy_->mapToSource(index).row();
    const auto files = session_->pairFiles(std::size_t(row));
    if (!files) {
        interaction_.showMessage(this, packages::noPairToOpenMessage());
        return;
    }
    emit openPairRequested(QString::fromStdString(files->first),
                           QString::fromStdString(files->second));
}

} // namespace twinscope::app
