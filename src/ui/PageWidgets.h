// Small builders the pages share for their controls.
#pragma once

#include <QLabel>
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

// Grid lines between the cells of a list, as a report list draws them. The lists select whole rows and
// keep their check box in the first column: Space toggles that check box whichever cell of the row has the
// focus.
class TGridLinesDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
               const QModelIndex& Index) const override;
    bool editorEvent(QEvent* Event, QAbstractItemModel* Model, const QStyleOptionViewItem& Option,
                     const QModelIndex& Index) override;
};

// A one-line label for texts of any length (a path): a long text is shortened in the middle to the width the
// layout gives, and never asks the window for more, so the window keeps its size.
class TElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* Event) override;
};

} // namespace qf
