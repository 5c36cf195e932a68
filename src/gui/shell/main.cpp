// twinscope [FIRST [SECOND]]: the comparison window, with the given files opened.
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QStandardPaths>

#include "core/compare/TempFileCleanup.h"
#include "gui/shared/QtUserInteraction.h"
#include "gui/shell/MainWindow.h"
#include "gui/shell/SettingsStore.h"

namespace {

const char* const kUsage =
    "usage: twinscope [FIRST [SECOND]]\n"
    "Compare two builds of a Windows PE executable side by side; FIRST and SECOND are opened\n"
    "in the first and second slot. twinscope-cli does the same work headless.\n"
    "\n"
    "  -h, --help   print this help and exit\n"
    "  --version    print the version and exit\n";

} // namespace

int main(int argc, char** argv)
{
    // Answered before the application starts: no display is needed to ask for the version or
    // the usage.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("twinscope %s\n", TWINSCOPE_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("%s", kUsage);
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Twinscope"));
    QApplication::setApplicationVersion(QStringLiteral(TWINSCOPE_VERSION));
    const QStringList args = QApplication::arguments().mid(1);
    if (args.size() > 2) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    // A report being saved when the window is killed leaves no half-written file behind.
    twinscope::compare::removeTempFilesOnSignals();

    // The four values kept between runs, per user.
    const QString settingsPath =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
        QStringLiteral("/Twinscope/Twinscope.ini");
    twinscope::app::SettingsStore settings(settingsPath);
    twinscope::app::QtUserInteraction interaction;
    twinscope::app::MainWindow window(settings, interaction);
    window.show();

    window.openFromCommandLine(args);
    return QApplication::exec();
}
