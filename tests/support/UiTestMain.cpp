// main() of the UI tests: a QApplication on the offscreen platform with one screen of a known size and DPI,
// then every test.
#include <QApplication>
#include <QTest>

#include <cstdio>

#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "scan/ExtractHelper.h"

namespace {

// A Qt Test check that failed outside QtTestChecks.h is recorded only in Qt Test's own state, and the test
// it returned from passed: name the test that first recorded one, so that the run can fail.
class TQtTestFailureWatch : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo& info) override {
        if (Seen || !QTest::currentTestFailed()) return;
        Seen = true;
        std::fprintf(stderr, "%s.%s passed, but a Qt Test check in it failed\n", info.test_suite_name(),
                     info.name());
    }

private:
    bool Seen = false;
};

} // namespace

int main(int argc, char** argv) {
    qf::EnsureUtf8CharacterLocale();
    // Scans of the window read through the built helper, which does not lie beside the tests.
    qf::SetExtractHelperProgram(QF_EXTRACT_HELPER);
    // The window's first size depends on the screen: the platform's own (800 x 800) is no screen a user has.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" QF_TEST_SCREEN);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TQtTestFailureWatch);
    const int result = RUN_ALL_TESTS();
    return QTest::currentTestFailed() ? 1 : result;
}
