// Small builders the pages share for their controls.
#pragma once

#include <string>

class QPushButton;
class QWidget;

namespace qf {

// A push button of the given width and the pages' button height, named for tests.
QPushButton* NewButton(QWidget* Parent, const char* Name, const std::string& Caption, int Width);

} // namespace qf
