// Time the window takes to load the big fixture (100 DLLs with 5,000 imports, 50,000 named
// exports) into both slots: with the header, import and export lists filled and marked, and
// with those lists left alone, as the window was before it had them. The two kinds of load
// alternate, so that a slow moment of the machine falls on both; the medians and their ratio
// are reported. "same" loads one file into both slots; "builds" two builds whose exports all
// moved, so that every export row is matched by name and marked.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include "BigFixture.h"
#include "OffscreenBench.h"
#include "gui/pe/FileViews.h"
#include "gui/shell/MainWindow.h"
#include "gui/shell/SettingsStore.h"

namespace {

using namespace twinscope;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QString writeFixture(const QTemporaryDir& dir, const char* name, std::uint32_t exportShift)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    const auto bytes = bench::bigFixture(exportShift);
    std::ofstream out(path.toStdString(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

void BM_WindowLoad(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString first = writeFixture(dir, "big.dll", 0);
    const QString second = state.range(0) == 0 ? first : writeFixture(dir, "big-next.dll", 16);
    app::SettingsStore settings(dir.filePath(QStringLiteral("Twinscope.ini")));
    bench::QuietInteraction quiet;
    app::MainWindow window(settings, quiet);
    window.show();
    QApplication::processEvents();

    const auto load = [&](bool withLists) {
        window.fileViews().setEnabled(withLists);
        const auto begin = std::chrono::steady_clock::now();
        window.openFileInSlot(pe::Slot::First, first, true);
        window.openFileInSlot(pe::Slot::Second, second, true);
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
BENCHMARK(BM_WindowLoad)
    ->ArgName("builds")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
