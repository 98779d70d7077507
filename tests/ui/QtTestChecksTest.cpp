// Qt Test's waits in the UI tests: they handle events while waiting and a wait in vain fails the test.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include "UiTestUtil.h"

namespace qf::test {
namespace {

TEST(QtTestChecks, WaitSeesWhatAnEventDoes) {
    bool fired = false;
    QTimer::singleShot(20, [&] { fired = true; });
    QTRY_VERIFY(fired);
    int value = 0;
    QTimer::singleShot(20, [&] { value = 3; });
    QTRY_COMPARE_WITH_TIMEOUT(value, 3, 5000);
}

int Never = 0;

void WaitInVain() {
    QTRY_VERIFY_WITH_TIMEOUT(Never == 1, 50);
}
void CompareInVain() {
    QTRY_COMPARE_WITH_TIMEOUT(Never, 7, 50);
}

TEST(QtTestChecks, WaitInVainFailsTheTestAfterTheTimeout) {
    QElapsedTimer clock;
    clock.start();
    EXPECT_FATAL_FAILURE(WaitInVain(), "Still false after waiting 50 ms: Never == 1");
    EXPECT_GE(clock.elapsed(), 50);
    EXPECT_FATAL_FAILURE(CompareInVain(), "after waiting 50 ms");
    EXPECT_FATAL_FAILURE(QVERIFY(Never == 1), "Never == 1");
    EXPECT_FATAL_FAILURE(QCOMPARE(Never, 7), "Never");
    EXPECT_FALSE(QTest::currentTestFailed());
}

} // namespace
} // namespace qf::test
