// The Settings page: the plugin's settings, its saved fields, Save and the INI file.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "ui/DisplayFormat.h"
#include "ui/ToolMain.h"

namespace qf {

QLabel* TMainForm::AddLabel(QWidget* Parent, const std::string& Caption, int Left, int Top, int Width) {
    auto* label = new QLabel(WideToStr(Caption), Parent);
    label->setGeometry(Left, Top, Width, 20);
    return label;
}

QLineEdit* TMainForm::AddEdit(QWidget* Parent, int Left, int Top, int Width) {
    auto* edit = new QLineEdit(Parent);
    edit->setGeometry(Left, Top - 2, Width, 24);
    return edit;
}

QComboBox* TMainForm::AddCombo(QWidget* Parent, int Left, int Top, int Width) {
    auto* combo = new QComboBox(Parent);
    combo->setEditable(false);
    combo->setGeometry(Left, Top - 2, Width, 24);
    return combo;
}

void TMainForm::BuildSettingsTab() {}

void TMainForm::LoadSettingsUI() {}

} // namespace qf
