/*
 * Starts the tray program. It answers --help and --version, sets the application's name, version
 * and icon, then lets Application::start run the start-up, and enters the event loop only when
 * start returns true.
 */
#include "Application.h"

#include "core/General.h"
#include "resources/Pictures.h"

#include <QApplication>
#include <cstdio>

namespace {
const char* const Usage =
    "Usage: brondel [-minimized]\n"
    "Measures the speed of your broadband line and lives in the system tray.\n"
    "\n"
    "  -minimized   start with the main window hidden\n"
    "  --help       show this text\n"
    "  --version    show the version\n";
}

int main(int argc, char* argv[])
{
    // Scanned before QApplication exists, so these two answers print without starting the GUI.
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("brondel %s\n", BRONDEL_VERSION);
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("brondel"));
    QApplication::setApplicationVersion(QStringLiteral(BRONDEL_VERSION));
    // Closing windows never ends the program; the last step of Application::CloseDown calls
    // QCoreApplication::exit(0) to leave exec.
    QApplication::setQuitOnLastWindowClosed(false);
    // Desktops match the windows to the menu entry and its icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("brondel"));
    QApplication::setWindowIcon(brondel::pictures::programIcon());

    brondel::Application brondelApp;
    if (!brondelApp.start(QApplication::arguments()))
        return 0;
    return QApplication::exec();
}
