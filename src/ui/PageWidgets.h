// Small builders the pages share for their controls.
#pragma once

#include <QStyledItemDelegate>

#include <string>

class QHBoxLayout;
class QPushButton;
class QWidget;

namespace qf {

// A push button of the given width and the pages' button height, named for tests.
QPushButton* NewButton(QWidget* Parent, const char* Name, const std::string& Caption, int Width);

// A strip of the given height for a row of controls, laid out left to right with the given margins (left
// and right, top and bottom) and spacing; Layout receives its layout.
QWidget* NewControlBar(QWidget* Parent, int Height, int MarginX, int MarginY, int Spacing,
                       QHBoxLayout*& Layout);

// Grid lines between the cells of a list, as a report list draws them.
class TGridLinesDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
               const QModelIndex& Index) const override;
};

} // namespace qf
