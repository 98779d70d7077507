// main() of the UI tests: a QApplication on the offscreen platform, then every test.
#include <QApplication>

#include <gtest/gtest.h>

#include "platform/Platform.h"

int main(int argc, char** argv) {
    qf::EnsureUtf8CharacterLocale();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
