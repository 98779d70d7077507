// The main window frame on the offscreen platform: caption, size, position, status bar and the five pages.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>

#include "ui/Catalogue.h"
#include "ui/Strings.h"
#include "ui/ToolMain.h"

using namespace qf;

TEST(MainWindow, ComesUpWithCaptionAndFivePages) {
    ResetResourceStrings();
    TMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.windowTitle().toStdString(), "Quillfin — Settings & Maintenance");
    EXPECT_EQ(form.size(), QSize(775, 710));
    QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Centred up to the window frame, whose size is not known before the window is shown.
    EXPECT_LE((form.geometry().center() - area.center()).manhattanLength(), 8);
    ASSERT_NE(form.findChild<QStatusBar*>(), nullptr);

    auto* pages = form.findChild<QTabWidget*>("PageControl");
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages, form.PageControl);
    struct TPage {
        const char* Name;
        const char* Caption;
        QWidget* Field;
    } expected[] = {
        {"TabOverview", "Overview", form.TabOverview}, {"TabRescan", "Rescan", form.TabRescan},
        {"TabSettings", "Settings", form.TabSettings}, {"TabDupes", "Duplicates", form.TabDupes},
        {"TabSimilars", "Similars", form.TabSimilars},
    };
    ASSERT_EQ(pages->count(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(expected[i].Name);
        EXPECT_EQ(pages->widget(i)->objectName().toStdString(), expected[i].Name);
        EXPECT_EQ(pages->widget(i), expected[i].Field);
        EXPECT_EQ(pages->tabText(i).toStdString(), expected[i].Caption);
    }
}

TEST(MainWindow, TakesTheTranslatedTexts) {
    TCatalogue c;
    ASSERT_TRUE(
        c.ParsePo("#: ustrings.rsformcaption\nmsgid \"x\"\nmsgstr \"Quillfin — Einstellungen & Wartung\"\n\n"
                  "msgid \"Duplicates\"\nmsgstr \"Duplikate\"\n"));
    ApplyCatalogue(c);
    TMainForm form;
    EXPECT_EQ(form.windowTitle().toStdString(), "Quillfin — Einstellungen & Wartung");
    EXPECT_EQ(form.PageControl->tabText(3).toStdString(), "Duplikate");
    ResetResourceStrings();
}
