// The main window: pages, status bar, start-up and shutdown.
#include "ui/ToolMain.h"

#include <QStatusBar>
#include <QTabWidget>

namespace qf {

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Quillfin — Settings & Maintenance"));
    resize(775, 710);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");
    setCentralWidget(PageControl);
    statusBar();
}

} // namespace qf
