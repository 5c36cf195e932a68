#pragma once

#include <memory>

#include <QWidget>

#include "core/packages/ReleaseSession.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QSortFilterProxyModel;
class QTableView;

namespace twinscope::app {

class ControlRegistry;
class ReleasePairsModel;
class UserInteraction;

// "Compare folders or packages": two releases, each a folder or an archive, compared file by
// file in a list of their pairs with each pair's verdict, sortable by any column and filtered
// by path and verdict. A double click asks for that pair to be opened in the main window; the
// list stays open beside it, and the files it unpacked stay until it closes.
class ReleaseWindow : public QWidget {
    Q_OBJECT
  public:
    ReleaseWindow(QWidget* owner, ControlRegistry& registry, UserInteraction& interaction);
    ~ReleaseWindow() override;

    // Fills both fields and compares them.
    void compare(const QString& first, const QString& second);
    void compareFields();

  signals:
    void openPairRequested(const QString& first, const QString& second);

  private:
    void choose(QLineEdit* field, bool folder);
    void openRow(const QModelIndex& index);
    void applyFilter();

    UserInteraction& interaction_;
    QLineEdit* fields_[2] = {};
    QLineEdit* filter_ = nullptr;
    QComboBox* verdicts_ = nullptr;
    QTableView* list_ = nullptr;
    QLabel* summary_ = nullptr;
    ReleasePairsModel* model_ = nullptr;
    QSortFilterProxyModel* proxy_ = nullptr;
    std::unique_ptr<packages::ReleaseSession> session_;
};

} // namespace twinscope::app
