// The Similars page's previews: both files of the selected pair side by side, and the thumbnail of the file
// row under the pointer in a small window that follows it.
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <tuple>

#include "similar/SimilarDb.h"
#include "ui/DisplayFormat.h"
#include "ui/ToolMain.h"

namespace qf {

namespace {

constexpr int PairPreviewSize = 96;
constexpr int HoverSize = 200;
// The hover window's place relative to the pointer, so the pointer never covers the picture.
constexpr int HoverOffsetX = 16;
constexpr int HoverOffsetY = 8;

} // namespace

TPictureBox::TPictureBox(QWidget* Parent) : QWidget(Parent) {}

void TPictureBox::SetPicture(const QImage& Picture) {
    Shown = Picture;
    update();
}

void TPictureBox::paintEvent(QPaintEvent*) {
    if (Shown.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize fitted = Shown.size().scaled(size(), Qt::KeepAspectRatio);
    painter.drawImage(QRect(QPoint(0, 0), fitted), Shown);
}

// ---- which pair and file a row stands for ----

int TMainForm::SimPairOfRow(int Row) const {
    if (Row < 0 || Row >= static_cast<int>(SimRows.size())) return -1;
    int header = Row;
    while (header >= 0 && SimRows[header].Kind != 0)
        --header;
    if (header < 0) return -1;
    // Every pair fills three rows, so the header rows above this one are its row number over three.
    const int pair = header / 3;
    return pair < static_cast<int>(SimPairs.size()) ? pair : -1;
}

std::string TMainForm::SimFileOfRow(int Row) const {
    const int pair = SimPairOfRow(Row);
    if (pair < 0) return {};
    const bool firstFile = Row + 1 < SimListView->topLevelItemCount() && SimRowTag(Row + 1) >= 0;
    return firstFile ? SimPairs[pair].PathA : SimPairs[pair].PathB;
}

// ---- the pair preview ----

void TMainForm::ShowPairPreview(const std::string& PathA, const std::string& PathB) {
    for (const auto& [path, label, image] :
         {std::tuple{&PathA, LblPreviewA, ImgPreviewA}, std::tuple{&PathB, LblPreviewB, ImgPreviewB}}) {
        label->setText(FolderDisplayText(*path));
        label->setToolTip(label->text());
        image->SetPicture(QImage());
        TBytes jpeg;
        if (!path->empty() && LoadThumbnail(*path, jpeg))
            image->SetPicture(MakeThumbBitmap(jpeg, PairPreviewSize, PairPreviewSize));
    }
}

void TMainForm::SimListSelectItem(QTreeWidgetItem* Item, bool Selected) {
    if (!Selected || !Item || Item->data(0, Qt::UserRole).toInt() < 0) return;
    const int pair = SimPairOfRow(SimListView->indexOfTopLevelItem(Item));
    if (pair >= 0) ShowPairPreview(SimPairs[pair].PathA, SimPairs[pair].PathB);
}

// ---- the hover preview ----

void TMainForm::EnsureHoverForm() {
    if (HoverForm) return;
    // A tool tip window: no frame, above the others, and never the active window, since the main window
    // hides it whenever it loses the activation.
    HoverForm = new QWidget(this, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                      Qt::WindowDoesNotAcceptFocus);
    HoverForm->setObjectName(QStringLiteral("HoverForm"));
    HoverForm->setAttribute(Qt::WA_ShowWithoutActivating);
    HoverForm->setAttribute(Qt::WA_TransparentForMouseEvents);
    HoverForm->setFocusPolicy(Qt::NoFocus);
    HoverForm->resize(HoverSize, HoverSize);
    auto* layout = new QVBoxLayout(HoverForm);
    layout->setContentsMargins(0, 0, 0, 0);
    HoverImage = new TPictureBox(HoverForm);
    HoverImage->setObjectName(QStringLiteral("HoverImage"));
    layout->addWidget(HoverImage);
    HoverForm->hide();
}

void TMainForm::SimListMouseMove(int X, int Y) {
    EnsureHoverForm();
    const QModelIndex index = SimListView->indexAt(QPoint(X, Y));
    const int row = index.isValid() ? index.row() : -1;
    // An open popup menu (the list's own, or any other) stays above everything and uncovered.
    if (row < 0 || SimRowTag(row) < 0 || QApplication::activePopupWidget()) {
        HoverForm->hide();
        return;
    }
    const std::string path = SimFileOfRow(row);
    TBytes jpeg;
    if (path.empty() || !LoadThumbnail(path, jpeg)) {
        HoverForm->hide();
        return;
    }
    HoverImage->SetPicture(MakeThumbBitmap(jpeg, HoverSize, HoverSize));
    HoverForm->move(SimListView->viewport()->mapToGlobal(QPoint(X + HoverOffsetX, Y + HoverOffsetY)));
    HoverForm->show();
    HoverForm->raise();
}

void TMainForm::SimListMouseLeave() {
    HidePreview();
}

void TMainForm::HidePreview() {
    if (HoverForm) HoverForm->hide();
}

} // namespace qf
