// Small builders the pages share for their controls.
#pragma once

#include <QLabel>
#include <QStringList>
#include <QStyledItemDelegate>

#include <initializer_list>
#include <string>
#include <vector>

class QHBoxLayout;
class QPushButton;
class QTreeView;
class QWidget;

namespace qf {

// A push button of the given width, or wider when its caption needs it, and the pages' button height, named
// for tests.
QPushButton* NewButton(QWidget* Parent, const char* Name, const std::string& Caption, int Width);

// How far from its left a control's text reaches in its font, with the style's margins, indicator or arrow.
int TextReach(const QWidget* Control);

// Widens a label, button, combo box or check box whose text needs more than its width; other controls keep
// theirs. Returns how far from its left the control shows something: its text for a label or a check box
// (whose box may reach under the controls after it), its whole width for the others.
int FitToText(QWidget* Control);

// One control of a row placed by coordinates, and the least gap to the one before it.
struct TRowPlace {
    QWidget* Control;
    int Gap;
};
// Fits each control of a row to its text (FitToText) and moves a control right when the one before it reaches
// closer than the gap; a control with room keeps its place. Returns how far the last one reaches in its
// parent.
int FlowRow(std::initializer_list<TRowPlace> Row);

// A column of a report list: its width at least, and the texts its cells usually show at their longest.
struct TListColumn {
    int Width;
    QStringList Usual;
};
// The longest texts that the file columns of the Duplicates and Similars lists usually show, in the user's
// locale and time zone.
struct TUsualFileTexts {
    QStringList FileDate, Size, Duration, Width, Height, Bitrate;
};
TUsualFileTexts UsualFileTexts();

// Each column but the first gets its width, or more where its caption or its usual texts need it in the
// list's font (every digit counted as the font's widest); the first column, the path, takes what the others
// leave of the list's width.
void SizeListColumns(QTreeView* List, const std::vector<TListColumn>& Columns);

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

// A list of files whose first column is the path: a path cut off by its column shows whole as the row's tool
// tip; a path that fits shows none, so no tip covers the rows (or the hover picture) for nothing, and neither
// does a group's header row (item data below 0).
class TPathListDelegate : public TGridLinesDelegate {
public:
    using TGridLinesDelegate::TGridLinesDelegate;
    bool helpEvent(QHelpEvent* Event, QAbstractItemView* View, const QStyleOptionViewItem& Option,
                   const QModelIndex& Index) override;
};

// The average characters of its font that the path column of a list of files shows at least when the window
// opens.
constexpr int PathColumnChars = 35;
// The width a list of files needs for that: its other columns, the path column, the list's frame and a
// vertical scroll bar.
int ListWidthForPaths(const QTreeView* List);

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
