// Program entry: the application object, the interface language, the main window, the event loop.
#include <QApplication>
#include <QPointer>

#include <cstdio>
#include <string>
#include <vector>

#include "app/Language.h"
#include "config/TextFormat.h"
#include "platform/Platform.h"
#include "ui/CommandLine.h"
#include "ui/ToolMain.h"

namespace qf {

// The one main window of the run; null once it is gone.
QPointer<TMainForm> MainForm;

namespace {

constexpr const char* NothingToDoText =
    "Quillfin Tool: no display to show the window on, and no scan switch to run unattended "
    "(for example: --add DIR --rescan).\n";

void WriteToStandardError(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace

} // namespace qf

int main(int argc, char** argv) {
    // Started with one of them closed, a child's error pipe could take its number and be lost.
    qf::OpenStandardFiles();
    // MediaInfo and friends cannot open non-ASCII file names under the C locale.
    qf::EnsureUtf8CharacterLocale();
    // Every argument belongs to the tool: the one after "--add" is a folder whatever it looks like, so Qt
    // must not take "-platform" or "-reverse" out of the list. Qt's own settings come from its environment
    // variables (QT_QPA_PLATFORM and the like).
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const qf::TCommandLine cmd = qf::ParseCommandLine(args);
    // Unattended scans run on servers and in CI, where there is no display to connect to.
    if (qf::GetEnv("QT_QPA_PLATFORM").empty()) {
        if (qf::GetEnv("DISPLAY").empty() && qf::GetEnv("WAYLAND_DISPLAY").empty())
            qputenv("QT_QPA_PLATFORM", "offscreen");
        else if (qf::GetEnv("WAYLAND_DISPLAY").empty() && (cmd.Mode || !cmd.Folder.empty()))
            // Work that needs no one at the screen must not fail for an X display that is gone (a
            // session's DISPLAY left in a timer's environment): Qt takes the next platform when one fails.
            qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    }
    // Without a screen nobody can use the window: with nothing to do the run would never end. Said before
    // the application object exists, so the line is the only one.
    if (qf::GetEnv("QT_QPA_PLATFORM").rfind("offscreen", 0) == 0 && cmd.Folder.empty() && !cmd.Mode) {
        qf::WriteToStandardError(qf::NothingToDoText);
        return 2;
    }
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);
    const bool headless = QGuiApplication::platformName() == QLatin1String("offscreen");

    qf::InitLanguage();
    QApplication::setApplicationName(QStringLiteral("Quillfin Tool"));
    qf::TFormEnv env;
    env.Arguments = args;
    // File names in the texts may hold control characters; a terminal must show them, not obey them.
    if (headless)
        env.StatusEcho = [](const std::string& text) {
            qf::WriteToStandardError(qf::EscapeControlChars(text, false) + "\n");
        };
    // The window frees itself when it is closed.
    qf::MainForm = new qf::TMainForm(std::move(env));
    qf::MainForm->FormCreate();
    int rc = 0;
    if (!qf::ApplicationTerminated) {
        qf::MainForm->show();
        rc = app.exec();
    }
    // Also when the loop ended before the window's own deletion came round: its destruction stops the
    // threads and closes the databases.
    delete qf::MainForm.data();
    return rc != 0 ? rc : qf::ApplicationExitCode;
}
