#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QDialog>

#include "core/compare/CompareSession.h"
#include "core/pe/RowMarks.h"
#include "core/pe/SectionRows.h"

class QCheckBox;
class QLineEdit;

namespace twinscope::app {
class ControlRegistry;
class ReportList;
struct LayoutFonts;
} // namespace twinscope::app

namespace twinscope::compare {

// The "Sections Information" window: both files' section tables one above the other, every
// cell in which they differ on the highlight colour. As the viewer it only shows them; as the
// warning it also says that the files cannot be compared byte for byte; as the range form it
// adds the inputs of a range comparison, which a double click on a section row fills with
// that section's raw offset.
class SectionsWindow : public QDialog {
    Q_OBJECT
  public:
    struct Tables {
        std::vector<pe::SectionRow> first, second;
        pe::SectionCellMarks marks;
        // The header fields that keep the files from being compared, with both values; the
        // warning shows them beneath its text.
        std::string mismatches;
    };
    // The range form shows `range` and bounds what is typed by the two file sizes.
    SectionsWindow(QWidget* owner, app::ControlRegistry& registry, const app::LayoutFonts& fonts,
                   SectionsWindowForm form, const Tables& tables, std::uint32_t highlightColour,
                   const RangeSettings& range, std::uint64_t fileSize1, std::uint64_t fileSize2);

    SectionsWindowForm form() const { return form_; }
    // Recolours the marked cells; unmarked cells keep the list's own colours.
    void setHighlightColour(std::uint32_t colour);

    // What OK decided, shown: the Size input's new text, the focus, the window closing.
    void showOkResult(const RangeOkResult& result);

  signals:
    // OK on the range form, with the three inputs' texts.
    void rangeOkRequested(const QString& start1, const QString& start2, const QString& size);
    // The warning form's ways on: the Changes tab, the range form.
    void changesRequested();
    void rangeFormRequested();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    app::ReportList* makeList(app::ControlRegistry& registry, int id, int y, const QFont& font,
                              const std::vector<pe::SectionRow>& rows);
    void buildRangeControls(app::ControlRegistry& registry, const app::LayoutFonts& fonts,
                            const RangeSettings& range);
    void setRangeInputsEnabled(bool on);
    void inputEdited(QLineEdit* input, const QString& text);
    std::uint64_t sizeBound() const;
    void capInput(QLineEdit* input, const std::string& text, std::uint64_t bound);
    void rowDoubleClicked(int listId, int row);

    SectionsWindowForm form_;
    app::ReportList* lists_[2] = {};
    std::vector<std::array<bool, 6>> marks_[2];
    QLineEdit* start1_ = nullptr;
    QLineEdit* start2_ = nullptr;
    QLineEdit* size_ = nullptr;
    QCheckBox* enable_ = nullptr;
    QWidget* labels_[3] = {};
    std::uint64_t fileSizes_[2] = {};
};

} // namespace twinscope::compare
