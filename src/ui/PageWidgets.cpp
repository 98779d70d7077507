// Small builders the pages share for their controls.
#include "ui/PageWidgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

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

} // namespace qf
