// Small builders the pages share for their controls.
#include "ui/PageWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>

#include "ui/DisplayFormat.h"

namespace qf {

namespace {

// A push button's caption with the style's frame and margins around it. The style is asked without the
// caption itself (and the button's size hint is no measure either): it raises every captioned button to a
// least width far beyond small captions such as "…".
int ButtonReach(const QPushButton* button) {
    // The caption's size is measured in the button's font, with a mnemonic ampersand hidden. The
    // style then adds its frame and margins for a push button of that content size, and the width
    // of the result is the reach.
    QStyleOptionButton option;
    option.initFrom(button);
    const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
    return button->style()->sizeFromContents(QStyle::CT_PushButton, &option, text, button).width();
}

// Where a check box's style puts its text.
QRect CheckBoxText(const QCheckBox* box) {
    QStyleOptionButton option;
    option.initFrom(box);
    // The text is filled in so that the style lays out the contents rectangle for this caption.
    option.text = box->text();
    return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
}

} // namespace

// Example: a requested width of 120 and a caption that reaches 140 give a button of 140 × 28; a
// caption that reaches 90 keeps 120.
QPushButton* NewButton(QWidget* Parent, const char* Name, const std::string& Caption, int Width) {
    auto* button = new QPushButton(WideToStr(Caption), Parent);
    button->setObjectName(QString::fromLatin1(Name));
    button->setFixedSize(std::max(Width, ButtonReach(button)), 28);
    return button;
}

int TextReach(const QWidget* Control) {
    // Button and check box reaches come from the style; labels and combo boxes from their size
    // hints; any other control reports its current width.
    if (const auto* button = qobject_cast<const QPushButton*>(Control)) return ButtonReach(button);
    if (const auto* box = qobject_cast<const QCheckBox*>(Control)) {
        // The text's end: the box's size hint adds a margin after it that may lie under the next control.
        return CheckBoxText(box).left() + box->fontMetrics().horizontalAdvance(box->text());
    }
    if (qobject_cast<const QLabel*>(Control) || qobject_cast<const QComboBox*>(Control))
        return Control->sizeHint().width();
    return Control->width();
}

// Widens only, never narrows. Controls that are not a label, check box, push button or combo box
// are left as they are and report their width.
int FitToText(QWidget* Control) {
    const bool caption = qobject_cast<const QLabel*>(Control) || qobject_cast<const QCheckBox*>(Control);
    if (!caption && !qobject_cast<const QPushButton*>(Control) && !qobject_cast<const QComboBox*>(Control))
        return Control->width();
    const int reach = TextReach(Control);
    int width = reach;
    // The style gives a check box's text only the room its width leaves beside the indicator, which ends
    // short of the box's right edge: the box is as wide as that room needs.
    if (const auto* box = qobject_cast<const QCheckBox*>(Control))
        width = box->width() - CheckBoxText(box).width() + box->fontMetrics().horizontalAdvance(box->text());
    if (width > Control->width()) Control->resize(width, Control->height());
    // A caption reports where its text ends, which can lie left of its widget's right edge; a
    // button or combo box reports its full width.
    return caption ? reach : Control->width();
}

// The first control keeps its position. Each following control is measured against the reach of
// the one before it.
int FlowRow(std::initializer_list<TRowPlace> Row) {
    int reach = 0;
    bool first = true;
    for (const TRowPlace& place : Row) {
        QWidget* control = place.Control;
        // Moves right only, never left. Example: the previous control reaches 100 and the gap is
        // 8; a control at x 90 moves to 108, while one at x 120 stays.
        if (!first && control->x() < reach + place.Gap) control->move(reach + place.Gap, control->y());
        first = false;
        reach = control->x() + FitToText(control);
    }
    return reach;
}

// Sample texts for SizeListColumns. They are passed through the same formatters the lists use, so
// separators, units and locale formatting are measured as they will appear.
TUsualFileTexts UsualFileTexts() {
    // 2000-01-01 00:00 UTC as a FILETIME; every digit counts as the widest anyway.
    constexpr int64_t y2k = (946684800LL + 11644473600LL) * 10000000LL;
    // Converts each formatted text for the QStringList that TListColumn holds.
    const auto texts = [](std::initializer_list<std::string> list) {
        QStringList out;
        for (const std::string& text : list)
            out << WideToStr(text);
        return out;
    };
    TUsualFileTexts usual;
    usual.FileDate = texts({FormatFileTime(y2k)});
    usual.Size = texts({FormatSize(1048473), FormatSize(1073636966), FormatSize(1073731086336LL)});
    usual.Duration = texts({FormatDuration(((99 * 60 + 59) * 60 + 59) * 1000LL)});
    usual.Width = texts({"7680"});
    usual.Height = texts({"4320"});
    usual.Bitrate = texts({"12345 kbps"});
    return usual;
}

void SizeListColumns(QTreeView* List, const std::vector<TListColumn>& Columns) {
    const QFontMetrics metrics = List->fontMetrics();
    // Finds the digit with the largest advance in the list's font; on a tie the lower digit is
    // kept.
    QChar widestDigit = u'0';
    for (char16_t digit = u'1'; digit <= u'9'; ++digit)
        if (metrics.horizontalAdvance(QChar(digit)) > metrics.horizontalAdvance(widestDigit))
            widestDigit = digit;
    // One item-cell option, reused for every measured text, with only its text changed.
    QStyleOptionViewItem cell;
    cell.initFrom(List);
    cell.font = List->font();
    cell.features = QStyleOptionViewItem::HasDisplay;
    QHeaderView* header = List->header();
    // Column 0, the path column, is skipped: it is left to stretch. Index i of Columns sizes
    // header section i.
    for (size_t column = 1; column < Columns.size(); ++column) {
        const int section = static_cast<int>(column);
        int width = std::max(Columns[column].Width, header->sectionSizeHint(section));
        // The loop variable is a copy, so the digit replacement below does not change the caller's
        // texts.
        for (QString text : Columns[column].Usual) {
            for (QChar& c : text)
                if (c.isDigit()) c = widestDigit;
            cell.text = text;
            width = std::max(
                width,
                List->style()->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), List).width());
        }
        // The width is the largest of the requested width, the header caption's hint and each
        // sample text's cell size.
        List->setColumnWidth(section, width);
    }
    // Stretching is moved from the last section to the first, so the fixed-width columns keep
    // their sizes and the path column absorbs any change in the list's width.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
}

// The bar is given a fixed height. Its layout is returned through Layout so the caller can add
// controls to it.
QWidget* NewControlBar(QWidget* Parent, int Height, int MarginX, int MarginY, int Spacing,
                       QHBoxLayout*& Layout) {
    auto* bar = new QWidget(Parent);
    bar->setFixedHeight(Height);
    Layout = new QHBoxLayout(bar);
    Layout->setContentsMargins(MarginX, MarginY, MarginX, MarginY);
    Layout->setSpacing(Spacing);
    return bar;
}

void TGridLinesDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option,
                               const QModelIndex& Index) const {
    // The default cell is drawn first, then a right and a bottom line in the palette's Midlight
    // colour.
    QStyledItemDelegate::paint(Painter, Option, Index);
    // save and restore keep the pen change from leaking into later drawing with the same painter.
    Painter->save();
    Painter->setPen(Option.palette.color(QPalette::Midlight));
    Painter->drawLine(Option.rect.topRight(), Option.rect.bottomRight());
    Painter->drawLine(Option.rect.bottomLeft(), Option.rect.bottomRight());
    Painter->restore();
}

bool TGridLinesDelegate::editorEvent(QEvent* Event, QAbstractItemModel* Model,
                                     const QStyleOptionViewItem& Option, const QModelIndex& Index) {
    const auto isToggleKey = [Event] {
        if (Event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(Event)->key();
        return key == Qt::Key_Space || key == Qt::Key_Select;
    };
    // Only a key press in a column other than the first is redirected. A key in the check box's
    // own column, and every other event, goes to the default handling.
    if (Index.column() != 0 && isToggleKey()) {
        const QModelIndex box = Index.siblingAtColumn(0);
        const Qt::ItemFlags flags = box.flags();
        const QVariant state = box.data(Qt::CheckStateRole);
        // When the row's check box cannot be toggled (not user-checkable, disabled, or without a
        // check state), false lets the key go on to the view.
        if (!(flags & Qt::ItemIsUserCheckable) || !(flags & Qt::ItemIsEnabled) || !state.isValid())
            return false;
        // Checked becomes Unchecked, and any other state, partial included, becomes Checked.
        return Model->setData(box, state.toInt() == Qt::Checked ? Qt::Unchecked : Qt::Checked,
                              Qt::CheckStateRole);
    }
    return QStyledItemDelegate::editorEvent(Event, Model, Option, Index);
}

bool TPathListDelegate::helpEvent(QHelpEvent* Event, QAbstractItemView* View,
                                  const QStyleOptionViewItem& Option, const QModelIndex& Index) {
    // Tool tips are handled here only for the path column. Rows whose UserRole data is below 0 are
    // excluded; rows without that data read as 0 and count as path rows.
    if (Event->type() != QEvent::ToolTip || Index.column() != 0 || Index.data(Qt::UserRole).toInt() < 0)
        return TGridLinesDelegate::helpEvent(Event, View, Option, Index);
    QStyleOptionViewItem opt = Option;
    initStyleOption(&opt, Index);
    const QStyle* style = View->style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, View);
    // Room is taken off both sides of the text rectangle. Example: a 200-pixel text rectangle and
    // a focus-frame margin of 2 give a margin of 3, so a tip shows once the text needs more than
    // 194 pixels.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, View) + 1;
    if (opt.fontMetrics.horizontalAdvance(opt.text) > textRect.width() - 2 * margin)
        QToolTip::showText(Event->globalPos(), opt.text, View, Option.rect);
    else
        QToolTip::hideText();
    // The event counts as handled in both cases. hideText removes a tip left showing from another
    // row whose path did not fit.
    return true;
}

int ListWidthForPaths(const QTreeView* List) {
    // Example: an average character width of 7 gives 35 × 7 = 245 pixels for the path column,
    // before the other columns, frame and scroll bar are added.
    int width = PathColumnChars * List->fontMetrics().averageCharWidth();
    for (int column = 1; column < List->header()->count(); ++column)
        width += List->columnWidth(column);
    return width + 2 * List->frameWidth() +
           List->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, List->verticalScrollBar());
}

QSize TElidedLabel::minimumSizeHint() const {
    // A zero width hint in both size hints keeps any text from raising the layout's demand on the
    // window's width.
    return {0, QLabel::minimumSizeHint().height()};
}

QSize TElidedLabel::sizeHint() const {
    return {0, QLabel::sizeHint().height()};
}

void TElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    // The text is shortened on each paint to the current contents width, so resizing the window
    // re-elides it.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}

} // namespace qf
