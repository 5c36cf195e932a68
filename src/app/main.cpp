// twinscope [FIRST [SECOND]]: the comparison window, with the given files opened.
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QStandardPaths>

#include "app/MainWindow.h"
#include "app/QtUserInteraction.h"
#include "app/SettingsStore.h"
#include "compare/TempFileCleanup.h"

int main(int argc, char** argv)
{
    // Answered before the application starts: no display is needed to ask for the version.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("twinscope %s\n", TWINSCOPE_VERSION);
            return 0;
        }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Twinscope"));
    QApplication::setApplicationVersion(QStringLiteral(TWINSCOPE_VERSION));
    const QStringList args = QApplication::arguments().mid(1);
    if (args.size() > 2 || args.contains(QStringLiteral("--help"))) {
        std::fprintf(stderr, "usage: twinscope [FIRST [SECOND]]\n");
        return args.size() > 2 ? 2 : 0;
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
