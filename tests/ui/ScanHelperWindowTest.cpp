// Closing the window while a scan's extraction helpers hang on damaged files: every helper ends at once,
// none outlives the window, and every row read before the close is stored and counted.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "ScanProbe.h"
#include "UiTestUtil.h"
#include "platform/Platform.h"
#include "support/TestHelpers.h"
#include "ui/ToolMain.h"

using namespace qf;
using namespace qf::test;
using namespace std::chrono_literals;

namespace {

class ScanHelperWindow : public TWindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(ScanHelperWindow, ClosingTheWindowEndsHangingHelpersAndKeepsWhatWasStored) {
    const int workers = GetParam();
    if (workers > 1 && (!IsFixedLocalDrive(Dir.Path()) || ProcessorCount() < static_cast<unsigned>(workers)))
        GTEST_SKIP() << "no pool of " << workers << " workers here";
    const std::string media = Dir.Path() + "/media";
    WriteDistinctPngs(media, 20);
    std::vector<std::string> markers;
    for (int i = 0; i < workers; ++i) {
        markers.push_back(Dir.File("hang" + std::to_string(i) + ".at"));
        Dir.Write("media/hang" + std::to_string(i) + ".mp4",
                  "FAKEMEDIA\nfault=hang\nmarker=" + markers.back() + "\n");
    }
    WriteIni("BackendPath=" QF_FAKE_MEDIAINFO "\nScanThreads=" + std::to_string(workers) +
             "\n[RescanFolders]\n1=" + media + "\n");
    TMainForm* form = Open();
    form->show();
    form->PageControl->setCurrentWidget(form->TabRescan);
    QTest::mouseClick(form->BtnScanDirs, Qt::LeftButton);
    // Every worker is stuck in a helper that will not answer within its minute.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return std::all_of(markers.begin(), markers.end(), [](const auto& m) { return FileExists(m); });
        },
        std::chrono::seconds(50)));
    {
        // Half the helpers' time limit: a close that waited for them would take the whole of it.
        TWatchdog watchdog(30s, "closing the window while helpers hang");
        EXPECT_TRUE(form->close());
    }
    EXPECT_TRUE(WaitUntil([] { return ChildProcesses().empty(); }, std::chrono::seconds(30)));
    const std::string status = Form->StatusText().toStdString();
    const size_t rows = ReadCacheRows(DbFile()).size();
    EXPECT_EQ(status, "Rescan complete: " + std::to_string(rows) + " files processed.");
    ProcessDeferredDeletes();
}

INSTANTIATE_TEST_SUITE_P(Workers, ScanHelperWindow, ::testing::Values(1, 3));

} // namespace
