// Time of one compare step in the window, from the command to both tabs painted: a pair of
// 64 MiB builds with 200 differences, half in the code section and half in the data section,
// stepped through in an offscreen window. Reports the median, 90th percentile and worst step.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include <QAction>
#include <QImage>
#include <QApplication>
#include <QTabWidget>
#include <QTemporaryDir>

#include "OffscreenBench.h"
#include "gui/shared/CommandIds.h"
#include "gui/shell/MainWindow.h"
#include "gui/shell/SettingsStore.h"
#include "support/PeBuilder.h"

namespace {

using namespace twinscope;

constexpr std::size_t kSectionSize = std::size_t{32} << 20;
constexpr int kDifferences = 200;

// Code of 3-byte instructions ("mov eax, dword ptr [ebp+08h]") and data of counting bytes.
fixtures::Bytes build(bool patched)
{
    fixtures::Bytes code(kSectionSize), data(kSectionSize);
    const std::uint8_t filler[3] = {0x8B, 0x45, 0x08};
    for (std::size_t i = 0; i < code.size(); ++i)
        code[i] = filler[i % 3];
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(i * 7);
    if (patched) {
        const std::size_t spacing = kSectionSize / (kDifferences / 2);
        for (std::size_t k = 0; k < kDifferences / 2; ++k) {
            code[k * spacing + 1000] = 0xB8; // a 5-byte mov where 3-byte ones stood
            data[k * spacing + 1000] ^= 0xFF;
        }
    }
    fixtures::PeBuilder b(false);
    b.addSection({.name = ".text", .data = std::move(code), .characteristics = 0x60000020});
    b.addSection({.name = ".data", .data = std::move(data), .characteristics = 0xC0000040});
    return b.build();
}

void BM_CompareStep(benchmark::State& state)
{
    QTemporaryDir dir;
    fixtures::TempDir files;
    const QString first = QString::fromStdString(files.write("first.exe", build(false)));
    const QString second = QString::fromStdString(files.write("second.exe", build(true)));
    app::SettingsStore settings(dir.filePath(QStringLiteral("Twinscope.ini")));
    bench::QuietInteraction quiet;
    app::MainWindow window(settings, quiet);
    window.show();
    window.openFileInSlot(pe::Slot::First, first, false);
    window.openFileInSlot(pe::Slot::Second, second, false);
    auto* panel = window.registry().widgetAs<QTabWidget>(app::id::MainPanel);
    QAction* next = window.registry().action(app::id::CompareFiles);
    QApplication::processEvents();
    // The hidden tab is painted into a picture of its own, made once, as into the window's
    // backing store: what is timed is the painting, not fresh memory for a new picture.
    QImage disasm(panel->widget(0)->size(), QImage::Format_ARGB32_Premultiplied);
    QImage hex(panel->widget(1)->size(), QImage::Format_ARGB32_Premultiplied);

    std::vector<double> steps;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        next->trigger();
        // The window paints the tab it shows; the other tab is painted as it would be shown,
        // styling of the dumps included.
        QApplication::processEvents();
        if (panel->currentIndex() == 0)
            panel->widget(1)->render(&hex);
        else
            panel->widget(0)->render(&disasm);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        state.SetIterationTime(took.count());
        steps.push_back(took.count() * 1000.0);
    }
    std::sort(steps.begin(), steps.end());
    state.counters["median_ms"] = steps[steps.size() / 2];
    state.counters["p90_ms"] = steps[steps.size() * 9 / 10];
    state.counters["worst_ms"] = steps.back();
}
BENCHMARK(BM_CompareStep)->Iterations(kDifferences)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
