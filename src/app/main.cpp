// Program entry: the application object, the interface language, the main window, the event loop.
#include <QApplication>
#include <QPointer>

#include <cstring>

#include "app/Language.h"
#include "platform/Platform.h"
#include "ui/ToolMain.h"

namespace qf {

// The one main window of the run; null once it is gone.
QPointer<TMainForm> MainForm;

namespace {

bool PlatformChosen(int argc, char** argv) {
    if (!GetEnv("QT_QPA_PLATFORM").empty()) return true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0 ||
            std::strncmp(argv[i], "-platform=", 10) == 0 || std::strncmp(argv[i], "--platform=", 11) == 0)
            return true;
    return false;
}

} // namespace

} // namespace qf

int main(int argc, char** argv) {
    // MediaInfo and friends cannot open non-ASCII file names under the C locale.
    qf::EnsureUtf8CharacterLocale();
    // Unattended scans run on servers and in CI, where there is no display to connect to.
    if (qf::GetEnv("DISPLAY").empty() && qf::GetEnv("WAYLAND_DISPLAY").empty() &&
        !qf::PlatformChosen(argc, argv))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qf::InitLanguage();
    QApplication::setApplicationName(QStringLiteral("Quillfin Tool"));
    // The window frees itself when it is closed.
    qf::MainForm = new qf::TMainForm;
    qf::MainForm->FormCreate();
    int rc = 0;
    if (!qf::ApplicationTerminated) {
        qf::MainForm->show();
        rc = app.exec();
    }
    // Also when the loop ended before the window's own deletion came round: its destruction stops the
    // threads and closes the databases.
    delete qf::MainForm.data();
    return rc;
}
