// Program entry: the application object, the interface language, the main window, the event loop.
#include <QApplication>

#include "platform/Platform.h"
#include "ui/ToolMain.h"

int main(int argc, char** argv) {
    qf::EnsureUtf8CharacterLocale();
    if (qf::GetEnv("DISPLAY").empty() && qf::GetEnv("WAYLAND_DISPLAY").empty() &&
        qf::GetEnv("QT_QPA_PLATFORM").empty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Quillfin Tool"));
    qf::TMainForm form;
    form.show();
    return app.exec();
}
