// Small builders the pages share for their controls.
#include "ui/PageWidgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

#include "ui/DisplayFormat.h"

namespace qf {

QPushButton* NewButton(QWidget* Parent, const char* Name, const std::string& Caption, int Width) {
    auto* button = new QPushButton(WideToStr(Caption), Parent);
    button->setObjectName(QString::fromLatin1(Name));
    button->setFixedSize(Width, 28);
    return button;
}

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
    QStyledItemDelegate::paint(Painter, Option, Index);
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
    if (Index.column() != 0 && isToggleKey()) {
        const QModelIndex box = Index.siblingAtColumn(0);
        const Qt::ItemFlags flags = box.flags();
        const QVariant state = box.data(Qt::CheckStateRole);
        if (!(flags & Qt::ItemIsUserCheckable) || !(flags & Qt::ItemIsEnabled) || !state.isValid())
            return false;
        return Model->setData(box, state.toInt() == Qt::Checked ? Qt::Unchecked : Qt::Checked,
                              Qt::CheckStateRole);
    }
    return QStyledItemDelegate::editorEvent(Event, Model, Option, Index);
}

QSize TElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

QSize TElidedLabel::sizeHint() const {
    return {0, QLabel::sizeHint().height()};
}

void TElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}

} // namespace qf
