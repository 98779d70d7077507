// Small builders the pages share for their controls.
#include "ui/PageWidgets.h"

#include <QPushButton>

#include "ui/DisplayFormat.h"

namespace qf {

QPushButton* NewButton(QWidget* Parent, const char* Name, const std::string& Caption, int Width) {
    auto* button = new QPushButton(WideToStr(Caption), Parent);
    button->setObjectName(QString::fromLatin1(Name));
    button->setFixedSize(Width, 28);
    return button;
}

} // namespace qf
