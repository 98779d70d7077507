// The built program started as its own process: a first run without a screen and without an INI file.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <filesystem>

#include "UiTestUtil.h"
#include "platform/Platform.h"

using namespace qf;
using namespace qf::test;

using Executable = TWindowTest;

TEST_F(Executable, AFirstRunWithoutAScreenChoosesItsIniAndOpensWithoutWaitingForAnAnswer) {
    // A copy of the program, so its folder is one of the test's own.
    const std::string program = ExeDir() + "quillfin-tool";
    std::filesystem::copy_file(QF_TEST_BUILD_DIR "/quillfin-tool", program);

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APPDATA"), QString::fromStdString(Dir.Path() + "/appdata"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    tool.setProcessEnvironment(env);
    tool.start(QString::fromStdString(program), {});
    ASSERT_TRUE(tool.waitForStarted(10000));

    QByteArray err;
    const QByteArray question =
        QByteArray("No Quillfin.ini found.\nCreate new INI at:\n") + LocalIni().c_str() + "? -> Yes";
    QTRY_VERIFY_WITH_TIMEOUT((err += tool.readAllStandardError(), err.contains(question)), 20000);
    // It went on with the start-up: the cache database was set up in the AppData folder.
    const std::string cache = Dir.Path() + "/appdata/TC_Quillfin/cache.db";
    QTRY_VERIFY_WITH_TIMEOUT(FileExists(cache), 20000);
    EXPECT_EQ(tool.state(), QProcess::Running);
    // The INI file itself is written by the first save.
    EXPECT_FALSE(FileExists(LocalIni()));

    tool.terminate();
    EXPECT_TRUE(tool.waitForFinished(10000));
}
