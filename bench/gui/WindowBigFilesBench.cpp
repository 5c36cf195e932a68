// Two 512 MiB builds that differ only in their last byte, opened in an offscreen window and
// Ctrl+D pressed, until the difference is painted; against cmp on the same pair. The two are
// timed in turn, so that a slow moment of the machine falls on both; the medians and their
// ratio are reported.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QTabWidget>
#include <QTemporaryDir>

#include "OffscreenBench.h"
#include "core/compare/CompareSession.h"
#include "gui/shared/CommandIds.h"
#include "gui/shell/MainWindow.h"
#include "gui/shell/SettingsStore.h"
#include "support/CodePair.h"

namespace {

using namespace twinscope;

constexpr std::uint64_t kFileSize = std::uint64_t{512} << 20;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A small build with a pseudo-random overlay up to 512 MiB, so that nothing compares equal by
// accident of zeros; the second file's last byte differs.
void writePair(const std::string& first, const std::string& second)
{
    const fixtures::Bytes pe = fixtures::codeFile(false, 0x1000, {});
    std::ofstream a(first, std::ios::binary), b(second, std::ios::binary);
    a.write(reinterpret_cast<const char*>(pe.data()), std::streamsize(pe.size()));
    b.write(reinterpret_cast<const char*>(pe.data()), std::streamsize(pe.size()));
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t left = kFileSize - pe.size(); left > 0;) {
        for (auto& w : block)
            w = random();
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size() * 8));
        auto* bytes = reinterpret_cast<char*>(block.data());
        if (n == left)
            bytes[n - 1] = 1; // the last byte: 1 in the first file, 2 in the second
        a.write(bytes, std::streamsize(n));
        if (n == left)
            bytes[n - 1] = 2;
        b.write(bytes, std::streamsize(n));
        left -= n;
    }
}

void BM_OpenAndFirstDifference(benchmark::State& state)
{
    QTemporaryDir dir;
    const std::string first = dir.filePath(QStringLiteral("first.exe")).toStdString();
    const std::string second = dir.filePath(QStringLiteral("second.exe")).toStdString();
    writePair(first, second);
    const std::string cmp = "cmp '" + first + "' '" + second + "' > /dev/null";
    // Both programs find the files in the page cache, as each other's runs leave them (cmp's
    // answer, that they differ, is not the point).
    if (std::system(cmp.c_str()) == -1)
        std::fprintf(stderr, "cmp could not be run: the first timings read from disk\n");

    app::SettingsStore settings(dir.filePath(QStringLiteral("Twinscope.ini")));
    bench::QuietInteraction quiet;
    std::vector<double> window, reference;
    bool windowFirst = true;
    for (auto _ : state) {
        auto openAndStep = [&] {
            const auto begin = std::chrono::steady_clock::now();
            app::MainWindow w(settings, quiet);
            w.show();
            w.openFileInSlot(pe::Slot::First, QString::fromStdString(first), true);
            w.openFileInSlot(pe::Slot::Second, QString::fromStdString(second), true);
            w.registry().action(app::id::CompareFiles)->trigger();
            w.repaint();
            QApplication::processEvents();
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - begin;
            // A new window lists nothing until a step found a difference: the only one there is.
            if (w.registry().widgetAs<QAbstractItemView>(app::id::SecondListing)->model()->rowCount() == 0)
                state.SkipWithError("the difference is not shown");
            return took.count();
        };
        auto runCmp = [&] {
            const auto begin = std::chrono::steady_clock::now();
            const int status = std::system(cmp.c_str());
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - begin;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 1)
                state.SkipWithError("cmp did not see the files differ");
            return took.count();
        };
        double ours = 0, theirs = 0;
        if (windowFirst) {
            ours = openAndStep();
            theirs = runCmp();
        } else {
            theirs = runCmp();
            ours = openAndStep();
        }
        window.push_back(ours);
        reference.push_back(theirs);
        windowFirst = !windowFirst;
        state.SetIterationTime(ours / 1000.0);
    }
    state.counters["window_ms"] = median(window);
    state.counters["cmp_ms"] = median(reference);
    state.counters["ratio"] = median(window) / median(reference);
}
BENCHMARK(BM_OpenAndFirstDifference)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
