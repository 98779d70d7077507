// Qt Test's waits and checks for the GoogleTest UI tests, reported to GoogleTest.
//
// Outside a QTest run, Qt's own macros record a failure where GoogleTest never looks and just return from the
// test, which then passes. These keep their meaning (wait up to the timeout, handling events; the default is
// 30 s rather than Qt's 5, which a busy machine can use up; a failure returns from the test) but fail the
// GoogleTest test, naming the expression.
#pragma once

#include <gtest/gtest.h>

#include <QTest>

#undef QVERIFY
#undef QCOMPARE
#undef QTRY_VERIFY_WITH_TIMEOUT
#undef QTRY_VERIFY
#undef QTRY_COMPARE_WITH_TIMEOUT
#undef QTRY_COMPARE

#define QVERIFY(expr) ASSERT_TRUE(expr)
#define QCOMPARE(actual, expected) ASSERT_EQ(actual, expected)

#define QTRY_VERIFY_WITH_TIMEOUT(expr, timeout)                                                              \
    do {                                                                                                     \
        const int qfTryTimeout = (timeout);                                                                  \
        if (!QTest::qWaitFor([&]() -> bool { return static_cast<bool>(expr); }, qfTryTimeout)) {             \
            GTEST_FAIL() << "Still false after waiting " << qfTryTimeout << " ms: " #expr;                   \
        }                                                                                                    \
    } while (false)

#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 30000)

// On a timeout the comparison is made once more, so that the message shows both values; one that holds only
// by then still fails, as the wait did.
#define QTRY_COMPARE_WITH_TIMEOUT(actual, expected, timeout)                                                 \
    do {                                                                                                     \
        const int qfTryTimeout = (timeout);                                                                  \
        if (!QTest::qWaitFor([&]() -> bool { return (actual) == (expected); }, qfTryTimeout)) {              \
            ASSERT_EQ(actual, expected) << "after waiting " << qfTryTimeout << " ms";                        \
            GTEST_FAIL() << "Equal only after waiting longer than " << qfTryTimeout                          \
                         << " ms: " #actual " == " #expected;                                                \
        }                                                                                                    \
    } while (false)

#define QTRY_COMPARE(actual, expected) QTRY_COMPARE_WITH_TIMEOUT(actual, expected, 30000)
