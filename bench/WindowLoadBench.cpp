// Time the window takes to load the big fixture (100 DLLs with 5,000 imports, 50,000 named
// exports) into both slots: with the header, import and export lists filled and marked, and
// with those lists left alone, as the window was before it had them. The two kinds of load
// alternate, so that a slow moment of the machine falls on both; the medians and their ratio
// are reported.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include "BigFixture.h"
#include "app/MainWindow.h"
#include "app/QtUserInteraction.h"
#include "app/SettingsStore.h"
#include "pe/ui/FileViews.h"

namespace {

using namespace twinscope;

class Quiet : public app::QtUserInteraction {
  public:
    void showMessage(QWidget*, const UserMessage&) override {}
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_WindowLoad(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.dll"));
    {
        const auto bytes = bench::bigFixture();
        std::ofstream out(path.toStdString(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    app::SettingsStore settings(dir.filePath(QStringLiteral("Twinscope.ini")));
    Quiet quiet;
    app::MainWindow window(settings, quiet);
    window.show();
    QApplication::processEvents();

    const auto load = [&](bool withLists) {
        window.fileViews().setEnabled(withLists);
        const auto begin = std::chrono::steady_clock::now();
        window.openFileInSlot(pe::Slot::First, path, true);
        window.openFileInSlot(pe::Slot::Second, path, true);
        QApplication::processEvents();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - begin;
        return took.count();
    };
    std::vector<double> with, without;
    bool listsFirst = true;
    for (auto _ : state) {
        const double a = load(listsFirst);
        const double b = load(!listsFirst);
        (listsFirst ? with : without).push_back(a);
        (listsFirst ? without : with).push_back(b);
        state.SetIterationTime((a + b) / 1000.0);
        listsFirst = !listsFirst;
    }
    state.counters["with_lists_ms"] = median(with);
    state.counters["without_lists_ms"] = median(without);
    state.counters["ratio"] = median(with) / median(without);
}
BENCHMARK(BM_WindowLoad)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
