// The main window of the tool.
#pragma once

#include <QMainWindow>

class QTabWidget;

namespace qf {

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);

    QTabWidget* PageControl = nullptr;
};

} // namespace qf
