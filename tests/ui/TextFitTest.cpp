// At the window's first size on a 1280 x 1024 screen, in the fonts Linux desktops use (9 pt, the font of
// 100 dpi, 11 and 13 pt, and 9 pt at 144 dpi), every control of every page lies inside the window and every
// caption shows whole: labels, buttons, check boxes, each entry of the combo boxes, the lists' column
// captions and the longest usual texts of their cells; the lists' Path columns show a path.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyleOption>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>

#include "UiTestUtil.h"
#include "config/TextFormat.h"
#include "ui/DisplayFormat.h"
#include "ui/ToolMain.h"

using namespace qf;
using namespace qf::test;

namespace {

// What a scroll area scrolls: the user reaches every part of it.
bool IsScrollCanvas(const QWidget* widget) {
    const QWidget* viewport = widget->parentWidget();
    const auto* box = viewport ? qobject_cast<const QScrollArea*>(viewport->parentWidget()) : nullptr;
    return box && box->widget() == widget;
}

// Whether the widget lies on what a scroll area scrolls.
bool OnScrollCanvas(const QWidget* widget) {
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
        if (IsScrollCanvas(up)) return true;
    return false;
}

// The part of a widget's rectangle (in its own coordinates) that the user sees: inside every ancestor up to
// the window, or up to a scroll area's canvas, every part of which the user reaches by scrolling; and left of
// any sibling that begins inside it on the same line.
QRect SeenPart(const QWidget* widget, const QWidget* window, QRect area) {
    const QPoint origin = widget->mapTo(window, QPoint(0, 0));
    area.translate(origin);
    bool scrolls = false;
    for (const QWidget* ancestor = widget->parentWidget(); ancestor && ancestor != window && !scrolls;
         ancestor = ancestor->parentWidget()) {
        area &= QRect(ancestor->mapTo(window, QPoint(0, 0)), ancestor->size());
        scrolls = IsScrollCanvas(ancestor);
    }
    if (!scrolls) area &= window->rect();
    area.translate(-origin);
    const QWidget* parent = widget->parentWidget();
    if (!parent) return area;
    const QRect own = widget->geometry();
    for (const QObject* object : parent->children()) {
        const auto* sibling = qobject_cast<const QWidget*>(object);
        if (!sibling || sibling == widget || !sibling->isVisible()) continue;
        const QRect other = sibling->geometry();
        if (other.left() > own.left() && other.left() <= own.right() && other.top() < own.bottom() &&
            other.bottom() > own.top())
            area.setRight(std::min(area.right(), other.left() - own.left() - 1));
    }
    return area;
}

struct TCut {
    std::string Where;
    std::string Text;
    int Needed;
    int Room;
};

void Check(std::vector<TCut>& cuts, const QWidget* widget, const QString& text, int needed, int room) {
    if (needed > room)
        cuts.push_back({widget->objectName().isEmpty() ? widget->metaObject()->className()
                                                       : widget->objectName().toStdString(),
                        text.toStdString(), needed, room});
}

int LineWidth(const QFontMetrics& metrics, const QString& text) {
    int widest = 0;
    for (const QString& line : text.split('\n'))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

void CheckLabel(std::vector<TCut>& cuts, const QWidget* window, const QLabel* label) {
    const QString text = label->text();
    if (text.isEmpty() || label->textFormat() == Qt::RichText) return;
    const QFontMetrics metrics = label->fontMetrics();
    QRect room = label->contentsRect();
    const int margin = label->margin();
    room.adjust(margin, margin, -margin, -margin);
    if (label->indent() > 0) room.setLeft(room.left() + label->indent());
    room = SeenPart(label, window, room);
    if (!label->wordWrap()) {
        Check(cuts, label, text, LineWidth(metrics, text), room.width());
        Check(cuts, label, text + " (height)", metrics.height() * static_cast<int>(text.count('\n') + 1),
              room.height());
        return;
    }
    // A wrapped text needs its lines' height, and no word may be wider than the room.
    const QRect lines = metrics.boundingRect(QRect(0, 0, room.width(), 10000), Qt::TextWordWrap, text);
    Check(cuts, label, text, lines.height(), room.height());
    for (const QString& word : text.split(' '))
        Check(cuts, label, word, metrics.horizontalAdvance(word), room.width());
}

void CheckButton(std::vector<TCut>& cuts, const QWidget* window, const QAbstractButton* button) {
    const QString text = button->text();
    if (text.isEmpty()) return;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = text;
    const QStyle* style = button->style();
    int needed = button->fontMetrics().horizontalAdvance(text);
    QRect room;
    if (qobject_cast<const QCheckBox*>(button)) {
        room = style->subElementRect(QStyle::SE_CheckBoxContents, &option, button);
    } else {
        // The caption with the style's margin, inside the frame.
        needed += style->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
        const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button);
        room = button->rect().adjusted(frame, frame, -frame, -frame);
    }
    room = SeenPart(button, window, room);
    Check(cuts, button, text, needed, room.width());
    Check(cuts, button, text + " (height)", button->fontMetrics().height(), room.height());
}

void CheckCombo(std::vector<TCut>& cuts, const QWidget* window, const QComboBox* combo) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    option.subControls = QStyle::SC_All;
    // The style draws the shown entry one pixel inside the display field on each side.
    const QRect field =
        combo->style()
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
            .adjusted(1, 0, -1, 0);
    const QRect room = SeenPart(combo, window, field);
    for (int i = 0; i < combo->count(); ++i)
        Check(cuts, combo, combo->itemText(i), combo->fontMetrics().horizontalAdvance(combo->itemText(i)),
              room.width());
    Check(cuts, combo, combo->currentText() + " (height)", combo->fontMetrics().height(), room.height());
}

// A column of a list: its caption, the width it has at least, and the longest texts its cells usually show.
struct TColumn {
    const char* Caption;
    int Least;
    QStringList Usual;
};

// Each column's caption and usual texts, with the cell's margins on both sides; the first column, the path,
// takes what the others leave of the list's width.
void CheckColumns(std::vector<TCut>& cuts, const QTreeView* list, const std::vector<TColumn>& columns) {
    const QHeaderView* header = list->header();
    ASSERT_EQ(header->count(), static_cast<int>(columns.size()));
    const QFontMetrics metrics = list->fontMetrics();
    const int textMargin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    int others = 0;
    for (int i = 0; i < header->count(); ++i) {
        const TColumn& column = columns[static_cast<size_t>(i)];
        SCOPED_TRACE(column.Caption);
        EXPECT_EQ(list->model()->headerData(i, Qt::Horizontal).toString().toStdString(), column.Caption);
        if (i == 0) continue;
        const int width = list->columnWidth(i);
        others += width;
        EXPECT_GE(width, column.Least);
        Check(cuts, list, column.Caption, header->sectionSizeHint(i), width);
        for (const QString& text : column.Usual)
            Check(cuts, list, QString::fromLatin1(column.Caption) + ": " + text,
                  metrics.horizontalAdvance(text) + 2 * textMargin, width);
    }
    EXPECT_EQ(list->columnWidth(0), list->viewport()->width() - others);
}

// Every cell of the rows shown, check box and margins included; a row spanned across the list has its whole
// width.
void CheckCells(std::vector<TCut>& cuts, const QTreeView* list) {
    const QAbstractItemModel* model = list->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const bool spanned = list->isFirstColumnSpanned(row, QModelIndex());
        for (int column = 0; column < (spanned ? 1 : model->columnCount()); ++column) {
            const QModelIndex index = model->index(row, column);
            QStyleOptionViewItem option;
            option.initFrom(list);
            option.font = list->font();
            const int needed = list->itemDelegate()->sizeHint(option, index).width();
            Check(cuts, list, index.data().toString(), needed,
                  spanned ? list->viewport()->width() : list->columnWidth(column));
        }
    }
}

QStringList Texts(std::initializer_list<std::string> texts) {
    QStringList list;
    for (const std::string& text : texts)
        list << WideToStr(text);
    return list;
}

int64_t FileTimeOf(int year, int month, int day, int hour, int minute) {
    const QDateTime local(QDate(year, month, day), QTime(hour, minute));
    return (local.toSecsSinceEpoch() + 11644473600LL) * 10000000LL;
}

// What the lists show for big and long files, in the user's locale and time zone.
const int64_t LateFileTime = FileTimeOf(2028, 12, 28, 20, 48);
const int64_t BigSize = 1073636966; // 1023.9 MB
const int64_t LongDuration = (9 * 3600 + 59 * 60 + 58) * 1000LL;

std::vector<TColumn> FileColumns(int date, int size, int bitrate) {
    return {
        {"Path", 0, {}},
        {"File date", date,
         Texts({FormatFileTime(LateFileTime), FormatFileTime(FileTimeOf(2000, 10, 30, 0, 0))})},
        {"Size", size, Texts({FormatSize(BigSize), FormatSize(999 * 1048576 + 943718), FormatSize(1048473)})},
        {"Duration", 55, Texts({FormatDuration(LongDuration)})},
        {"Width", 42, Texts({"3840", "7680"})},
        {"Height", 42, Texts({"2160", "4320"})},
        {"Bitrate", bitrate, Texts({"12345 kbps", "98000 kbps"})},
    };
}

// The application's font at a point size, for the windows built while it lives, as a desktop's platform
// theme sets it; 0 keeps the default (9 pt).
class TAppFont {
public:
    explicit TAppFont(double pointSize) : Saved(QApplication::font()) {
        if (pointSize == 0) return;
        QFont font = Saved;
        font.setPointSizeF(pointSize);
        QApplication::setFont(font);
    }
    ~TAppFont() { QApplication::setFont(Saved); }
    TAppFont(const TAppFont&) = delete;
    TAppFont& operator=(const TAppFont&) = delete;

private:
    const QFont Saved;
};

struct TFitCase {
    const char* Name;
    double PointSize; // 0: the default font
    // The window's first size on the test screen (1280 x 1024; in device-independent pixels 853 x 683 at
    // 144 dpi): the font's share of 775 x 710, less the frame's room where the screen bounds it.
    QSize FirstSize;
    // The lists' other columns may need more room beside the paths than the font's share gives: the width
    // is then larger.
    bool WiderForLists;
};

// The controls' rectangles, in the window's coordinates, that lie outside the window or outside one of the
// widgets that hold them; a control on a scroll area's canvas needs to lie only inside the canvas.
void CheckInside(std::vector<TCut>& outside, const QWidget* window, const QWidget* control) {
    const QRect own(control->mapTo(window, QPoint(0, 0)), control->size());
    for (const QWidget* holder = control->parentWidget(); holder; holder = holder->parentWidget()) {
        const QRect room(holder->mapTo(window, QPoint(0, 0)), holder->size());
        if (!room.contains(own)) {
            const QString where =
                holder->objectName().isEmpty() ? holder->metaObject()->className() : holder->objectName();
            outside.push_back({control->objectName().isEmpty() ? control->metaObject()->className()
                                                               : control->objectName().toStdString(),
                               "outside " + where.toStdString(), own.right(), room.right()});
            return;
        }
        if (holder == window || IsScrollCanvas(holder)) return;
    }
}

// A control of its own, not a part of a list, a combo box or a scroll area's frame, nor a separator line.
bool IsControl(const QWidget* widget) {
    if (const auto* frame = qobject_cast<const QFrame*>(widget);
        frame && (frame->frameShape() == QFrame::HLine || frame->frameShape() == QFrame::VLine))
        return false;
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (qobject_cast<const QComboBox*>(up)) return false;
        const auto* area = qobject_cast<const QAbstractScrollArea*>(up);
        if (!area) continue;
        const auto* box = qobject_cast<const QScrollArea*>(area);
        if (!box || !box->widget() || box->widget() == widget || !box->widget()->isAncestorOf(widget))
            return false;
    }
    return true;
}

class TextFit : public TWindowTest, public ::testing::WithParamInterface<TFitCase> {
protected:
    void SetUp() override {
        TWindowTest::SetUp();
        Font = std::make_unique<TAppFont>(GetParam().PointSize);
    }
    void TearDown() override {
        TWindowTest::TearDown();
        Font.reset();
    }
    std::unique_ptr<TAppFont> Font;

    static std::string CaseName() { return GetParam().Name; }

    // Every page the window can show, the Duplicates and Similars pages included, at the first size.
    TMainForm* OpenAllPages() {
        WriteIni("KeyStrategy=hash\n[Similar]\nEnabled=1\n");
        TMainForm* form = Open();
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form, 30000));
        const TFitCase& fit = GetParam();
        EXPECT_EQ(form->height(), fit.FirstSize.height());
        if (fit.WiderForLists)
            EXPECT_GE(form->width(), fit.FirstSize.width());
        else
            EXPECT_EQ(form->width(), fit.FirstSize.width());
        EXPECT_TRUE(form->screen()->availableGeometry().contains(form->frameGeometry()))
            << "the window's frame lies off the screen";
        return form;
    }

    void ShowPage(TMainForm* form, QWidget* page) {
        form->PageControl->setCurrentWidget(page);
        // Layouts settle in posted events.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    std::vector<TCut> CutsOn(TMainForm* form, QWidget* page) {
        std::vector<TCut> cuts;
        QList<QWidget*> widgets = page->findChildren<QWidget*>();
        widgets << form->findChild<QLabel*>(QStringLiteral("StatusPanel"));
        for (const QWidget* w : widgets) {
            if (w->isVisible() && IsControl(w)) CheckInside(cuts, form, w);
            if (!w->isVisible() || (w->visibleRegion().isEmpty() && !OnScrollCanvas(w))) continue;
            if (const auto* label = qobject_cast<const QLabel*>(w))
                CheckLabel(cuts, form, label);
            else if (const auto* button = qobject_cast<const QAbstractButton*>(w))
                CheckButton(cuts, form, button);
            else if (const auto* combo = qobject_cast<const QComboBox*>(w))
                CheckCombo(cuts, form, combo);
        }
        return cuts;
    }
};

} // namespace

TEST_P(TextFit, EveryCaptionOfEveryPageShowsWhole) {
    TMainForm* form = OpenAllPages();
    // The labels that show paths, with paths in them.
    form->ShowPairPreview("/media/Urlaub_2023/GX010123_Strand.mp4", "/media/Urlaub_2023/GX010124_Strand.mp4");
    form->ProgressLabel->setText(QStringLiteral("40 / 100 — /media/Urlaub_2023/GX010123_Strand.mp4"));
    int pages = 0;
    int controls = 0;
    for (int i = 0; i < form->PageControl->count(); ++i) {
        QWidget* page = form->PageControl->widget(i);
        SCOPED_TRACE(page->objectName().toStdString());
        ASSERT_TRUE(form->PageControl->isTabVisible(i));
        ShowPage(form, page);
        ++pages;
        for (const TCut& cut : CutsOn(form, page))
            ADD_FAILURE() << cut.Where << " cuts \"" << cut.Text << "\": needs " << cut.Needed << " px, has "
                          << cut.Room;
        controls += static_cast<int>(page->findChildren<QLabel*>().size() +
                                     page->findChildren<QAbstractButton*>().size() +
                                     page->findChildren<QComboBox*>().size());
    }
    EXPECT_EQ(pages, 5);
    // The settings do not scroll sideways.
    EXPECT_LE(form->SettingsBox->widget()->width(), form->SettingsBox->viewport()->width());
    SavePageShots(*form, "text-fit-" + CaseName());
    EXPECT_GT(controls, 80);
}

// Each column holds its caption and the longest texts its cells usually show; the path column gets the rest.
TEST_P(TextFit, ListColumnsHoldTheirUsualTextsAndThePathTakesTheRest) {
    TMainForm* form = OpenAllPages();
    // A group of two big, long files with everything the Duplicates list can show.
    for (const char* path : {"/media/a.mkv", "/media/b.mkv"})
        form->Dupes.push_back(
            {path, 7, BigSize, LateFileTime, LongDuration, "Matroska", "HEVC", 7680, 4320, 12345});
    form->PopulateDupes();
    std::vector<TColumn> dupes = FileColumns(110, 52, 50);
    dupes.push_back({"Format", 110, Texts({"Matroska / HEVC", "MPEG-4 / AVC"})});
    std::vector<TColumn> similars = FileColumns(75, 55, 63);
    similars.push_back({"Score", 47, Texts({Format("%.1f%%", 100.0), Format("%.1f%%", 88.8)})});
    const struct {
        QWidget* Page;
        QTreeView* List;
        std::vector<TColumn> Columns;
    } lists[] = {
        {form->TabDupes, form->LvDupes, dupes},
        {form->TabSimilars, form->SimListView, similars},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.List->objectName().toStdString());
        ShowPage(form, list.Page);
        std::vector<TCut> cuts;
        CheckColumns(cuts, list.List, list.Columns);
        // The path column shows enough of a path to tell which file a row stands for.
        EXPECT_GE(list.List->columnWidth(0), 35 * QFontMetrics(list.List->font()).averageCharWidth());
        CheckCells(cuts, list.List);
        for (const TCut& cut : cuts)
            ADD_FAILURE() << "column cuts \"" << cut.Text << "\": needs " << cut.Needed << " px, has "
                          << cut.Room;
    }
    EXPECT_EQ(form->LvDupes->model()->rowCount(), 3);
    SavePageShots(*form, "text-fit-rows-" + CaseName());
}

#if QF_TEST_SCREEN_DPI == 144
INSTANTIATE_TEST_SUITE_P(Fonts, TextFit, ::testing::Values(TFitCase{"At144Dpi", 0, QSize(775, 635), false}),
                         [](const ::testing::TestParamInfo<TFitCase>& info) { return info.param.Name; });
#else
INSTANTIATE_TEST_SUITE_P(Fonts, TextFit,
                         ::testing::Values(TFitCase{"Default", 0, QSize(775, 710), false},
                                           TFitCase{"At100Dpi", 9 * 100.0 / 96, QSize(807, 740), true},
                                           TFitCase{"At11Pt", 11, QSize(947, 868), true},
                                           TFitCase{"At13Pt", 13, QSize(1119, 976), true}),
                         [](const ::testing::TestParamInfo<TFitCase>& info) { return info.param.Name; });
#endif
