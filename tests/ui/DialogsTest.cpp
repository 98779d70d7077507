// The dialogs of a run without a screen: immediate answers, every question written to standard error.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include "UiTestUtil.h"
#include "config/Config.h"
#include "db/CacheDb.h"
#include "platform/Platform.h"
#include "ui/Dialogs.h"
#include "ui/ToolMain.h"

using namespace qf;
using namespace qf::test;

TEST(UnattendedDialogs, AnswerAtOnceAndWriteEveryQuestionDown) {
    TUnattendedDialogs d;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(
        d.AskYesNo(nullptr, mtConfirmation, QStringLiteral("Create it?"), QStringLiteral("Tool"), true));
    EXPECT_FALSE(d.AskYesNo(nullptr, mtWarning, QStringLiteral("Delete all?\r\nReally?"),
                            QStringLiteral("Tool"), false));
    d.Tell(nullptr, mtError, QStringLiteral("Übel"), QStringLiteral("Tool"));
    QString folder = QStringLiteral("unchanged");
    EXPECT_FALSE(d.ChooseFolder(nullptr, QStringLiteral("Select video directory"), QString(), folder));
    EXPECT_EQ(folder, QStringLiteral("unchanged"));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string app = QCoreApplication::applicationName().toStdString();
    EXPECT_EQ(err, "Tool [Confirmation]: Create it? -> Yes\n"
                   "Tool [Warning]: Delete all?\nReally? -> No\n"
                   "Tool [Error]: Übel -> OK\n" +
                       app + " [Folder]: Select video directory -> Cancel\n");
}

TEST(UnattendedDialogs, AreTheDefaultOnTheOffscreenPlatform) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    EXPECT_NE(dynamic_cast<TUnattendedDialogs*>(MakeDefaultDialogs().get()), nullptr);
}

using UnattendedWindow = TWindowTest;

TEST_F(UnattendedWindow, AFirstRunWithoutAScreenCreatesItsIniAndNeverClearsTheCache) {
    UseScriptedDialogs = false;
    testing::internal::CaptureStderr();
    TMainForm* form = Open();
    EXPECT_FALSE(ApplicationTerminated);
    EXPECT_EQ(form->IniPath, LocalIni());
    EXPECT_EQ(form->StatusText().toStdString(), LocalIni());
    TVideoMeta m;
    m.Path = "/m/kept.mkv";
    m.Width = 1;
    UpsertFile(m);
    form->ClearDbClick();
    form->CleanupClick();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("No Quillfin.ini found.\nCreate new INI at:\n" + LocalIni() + "? -> Yes\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("WARNING: All cache entries will be deleted!\nTotal Commander should be closed.\n"
                       "Really continue? -> No\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("This may take a while for large databases. Continue? -> No\n"), std::string::npos)
        << err;
    EXPECT_TRUE(CacheHasPath("/m/kept.mkv"));
}
