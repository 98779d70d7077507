// main() of the UI tests: a QApplication on the offscreen platform, then every test.
#include <QApplication>

#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "scan/ExtractHelper.h"

int main(int argc, char** argv) {
    qf::EnsureUtf8CharacterLocale();
    // Scans of the window read through the built helper, which does not lie beside the tests.
    qf::SetExtractHelperProgram(QF_EXTRACT_HELPER);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
