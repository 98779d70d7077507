// The main window: pages, status bar, start-up and shutdown.
#include "ui/ToolMain.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>

#include "ui/Strings.h"

namespace qf {

namespace {

QWidget* AddPage(QTabWidget* pages, const char* name, const std::string& caption) {
    auto* page = new QWidget(pages);
    page->setObjectName(QString::fromLatin1(name));
    pages->addTab(page, QString::fromStdString(caption));
    return page;
}

} // namespace

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QString::fromStdString(rsformcaption));
    resize(775, 710);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    statusBar()->setObjectName(QStringLiteral("StatusBar"));

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    setCentralWidget(PageControl);
    TabOverview = AddPage(PageControl, "TabOverview", rstaboverview);
    TabRescan = AddPage(PageControl, "TabRescan", rstabrescan);
    TabSettings = AddPage(PageControl, "TabSettings", rstabsettings);
    TabDupes = AddPage(PageControl, "TabDupes", rstabdupes);
    TabSimilars = AddPage(PageControl, "TabSimilars", rstabsimilars);
}

} // namespace qf
