// The window under hostile files: every file of the unusual-PE corpus is opened into the first
// slot against its neighbour in the folder in the second (so each file is in both slots in
// turn), compared step by step forward and back (through a range where the two cannot be
// compared byte for byte), and every tab is drawn. Nothing may crash, hang or read out of
// bounds (this runs under the sanitizers in CI).
#include <algorithm>
#include <filesystem>

#include <QCheckBox>
#include <QLineEdit>
#include <QTabWidget>

#include "gui/compare/SectionsWindow.h"
#include "support/Corpus.h"
#include "support/GuiFixture.h"

namespace twinscope::app::testing {

namespace {

namespace fs = std::filesystem;

constexpr int kShards = 12;  // the corpus in slices, each within a test's time limit
constexpr int kSteps = 6;    // forward steps per pair

std::vector<QString> corpusFiles(const fs::path& folder)
{
    std::vector<QString> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".exe" || ext == ".dll" || ext == ".sys")
            files.push_back(QString::fromStdString(entry.path().string()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

class HostileFiles : public GuiTest, public ::testing::WithParamInterface<int> {
protected:
    void closeSectionsWindow()
    {
        if (auto* w = window->sectionsWindow()) {
            w->close();
            QCoreApplication::processEvents();
        }
    }

    // Through the range form, as a user would: from byte 1 of each file to just short of the
    // smaller one's end.
    void setRange()
    {
        chooseMenuItem(id::CompareRanges);
        if (window->sectionsWindow() == nullptr)
            return;
        auto* box = window->registry().widgetAs<QCheckBox>(id::RangeEnable);
        if (!box->isChecked())
            box->click();
        const std::uint64_t smaller = std::min(window->session().image(0)->fileSize(),
                                               window->session().image(1)->fileSize());
        const auto in = [&](int inputId) { return window->registry().widgetAs<QLineEdit>(inputId); };
        in(id::RangeStart1)->setText(QStringLiteral("1"));
        in(id::RangeStart2)->setText(QStringLiteral("1"));
        in(id::RangeSize)->setText(QString::number(smaller > 3 ? smaller - 3 : 1, 16).toUpper());
        QTest::mouseClick(widget(id::SectionsOk), Qt::LeftButton);
        closeSectionsWindow();
    }

    void stepThrough()
    {
        for (int k = 0; k < kSteps && action(id::CompareFiles)->isEnabled(); ++k) {
            action(id::CompareFiles)->trigger();
            if (window->sectionsWindow() != nullptr) { // the pair cannot be compared byte for byte
                closeSectionsWindow();
                setRange();
            }
        }
        for (int k = 0; k < 2 && action(id::CompareBack)->isEnabled(); ++k)
            action(id::CompareBack)->trigger();
    }

    void drawEveryTab()
    {
        auto* tabs = window->registry().widgetAs<QTabWidget>(id::MainPanel);
        for (int t = 0; t < tabs->count(); ++t) {
            tabs->setCurrentIndex(t);
            (void)window->grab(); // paints everything the tab shows
        }
    }
};

} // namespace

TEST_P(HostileFiles, EachFileInBothSlotsSteppedThroughAndDrawn)
{
    const auto corpus = fixtures::corpusFolderOrSkip();
    if (!corpus)
        return;
    const auto files = corpusFiles(*corpus);
    ASSERT_GE(files.size(), 2u) << "the corpus at " << corpus->string() << " looks empty";
    start();
    for (std::size_t i = std::size_t(GetParam()); i < files.size(); i += kShards) {
        SCOPED_TRACE(files[i].toStdString());
        window->openFileInSlot(pe::Slot::First, files[i], false);
        window->openFileInSlot(pe::Slot::Second, files[(i + 1) % files.size()], false);
        if (window->slotLoaded(pe::Slot::First) && window->slotLoaded(pe::Slot::Second))
            stepThrough();
        drawEveryTab();
        ui.messages.clear();
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, HostileFiles, ::testing::Range(0, kShards));

} // namespace twinscope::app::testing
