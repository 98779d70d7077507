// The main window of the tool: the status bar and the page control with its five pages.
#pragma once

#include <QMainWindow>

class QTabWidget;
class QWidget;

namespace qf {

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);

    QTabWidget* PageControl = nullptr;
    QWidget* TabOverview = nullptr;
    QWidget* TabRescan = nullptr;
    QWidget* TabSettings = nullptr;
    QWidget* TabDupes = nullptr;
    QWidget* TabSimilars = nullptr;
};

} // namespace qf
