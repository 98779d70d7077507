// The SQLite adapter on a real database file.
#include <gtest/gtest.h>

#include <cstring>

#include "db/Sqlite3.h"
#include "support/TempDir.h"

using namespace qf;

namespace {

// Each test gets a fresh database file. Column v has no declared type, so the stored type of a
// bound value shows through unchanged.
struct TDbFixture : ::testing::Test {
    test::TTempDir Dir;
    TSqliteDb Db;
    void SetUp() override {
        ASSERT_EQ(Db.Open(Dir.File("t.db"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
        ASSERT_EQ(Db.Exec("CREATE TABLE t(v); CREATE TABLE b(x BLOB);"), SQLITE_OK);
    }
    // Returns the first column of the first row as "type:text", for example "3:abc" for TEXT,
    // which is 3.
    std::string TypeAndValue(const char* sql) {
        TSqliteStmt s;
        EXPECT_EQ(s.Prepare(Db, sql), SQLITE_OK);
        EXPECT_EQ(s.Step(), SQLITE_ROW);
        return std::to_string(s.ColumnType(0)) + ":" + s.ColumnText(0);
    }
};

} // namespace

TEST(Sqlite3Loading, AlwaysLoaded) {
    EXPECT_TRUE(LoadSqlite3());
    // A second load must also succeed, not report that the library is already loaded.
    EXPECT_TRUE(LoadSqlite3());
    EXPECT_TRUE(Sqlite3Loaded());
}

TEST_F(TDbFixture, TextsBindAsUtf8AndNullOnlyWhenAskedFor) {
    // nullopt must bind NULL, while an empty string must bind an empty TEXT value, not NULL.
    struct Case {
        std::optional<std::string> Value;
        int Type;
        std::string Text;
    } cases[] = {
        {std::nullopt, SQLITE_NULL, ""},
        {std::string(), SQLITE_TEXT, ""},
        {std::string("Привет 𝄞 ü"), SQLITE_TEXT, "Привет 𝄞 ü"},
        {std::string("a'b%c_d\"e\nf"), SQLITE_TEXT, "a'b%c_d\"e\nf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        // Emptying the table for each case means the SELECT sees only this case's row.
        ASSERT_EQ(Db.Exec("DELETE FROM t"), SQLITE_OK);
        TSqliteStmt ins;
        ASSERT_EQ(ins.Prepare(Db, "INSERT INTO t(v) VALUES(?1)"), SQLITE_OK);
        ASSERT_EQ(ins.BindText(1, c.Value), SQLITE_OK);
        ASSERT_EQ(ins.Step(), SQLITE_DONE);
        EXPECT_EQ(TypeAndValue("SELECT v FROM t"), std::to_string(c.Type) + ":" + c.Text);
    }
    // The engine holds its own copy: the caller's text may change after binding.
    std::string changing = "before";
    TSqliteStmt sel;
    ASSERT_EQ(sel.Prepare(Db, "SELECT ?1"), SQLITE_OK);
    ASSERT_EQ(sel.BindText(1, std::string_view(changing)), SQLITE_OK);
    // Changed after binding; reading "before" proves the bound value did not point into this
    // string.
    changing = "AFTER!";
    ASSERT_EQ(sel.Step(), SQLITE_ROW);
    EXPECT_EQ(sel.ColumnText(0), "before");
}

TEST_F(TDbFixture, NumbersAndBlobsRoundTrip) {
    TSqliteStmt s;
    ASSERT_EQ(s.Prepare(Db, "SELECT ?1, ?2, ?3, ?4, ?5"), SQLITE_OK);
    // The smallest int64 checks that binding and reading do not lose the sign or overflow.
    s.BindInt64(1, INT64_MIN);
    s.BindInt(2, -7);
    s.BindDouble(3, 2.5);
    const unsigned char bytes[] = {0, 1, 255};
    s.BindBlob(4, bytes, 3);
    // A null pointer with length 0 still gives a zero-length BLOB, not NULL, as checked below.
    s.BindBlob(5, nullptr, 0);
    ASSERT_EQ(s.Step(), SQLITE_ROW);
    EXPECT_EQ(s.ColumnInt64(0), INT64_MIN);
    EXPECT_EQ(s.ColumnInt(1), -7);
    EXPECT_DOUBLE_EQ(s.ColumnDouble(2), 2.5);
    ASSERT_EQ(s.ColumnBytes(3), 3);
    EXPECT_EQ(std::memcmp(s.ColumnBlob(3), bytes, 3), 0);
    EXPECT_EQ(s.ColumnType(4), SQLITE_BLOB);
    EXPECT_EQ(s.ColumnBytes(4), 0);
    EXPECT_EQ(s.Step(), SQLITE_DONE);
    // After a reset the same statement runs again and keeps its bindings.
    EXPECT_EQ(s.Reset(), SQLITE_OK);
    EXPECT_EQ(s.Step(), SQLITE_ROW);
}

TEST_F(TDbFixture, ErrorsComeBackAsResultCodes) {
    TSqliteStmt s;
    EXPECT_NE(s.Prepare(Db, "SELECT * FROM no_such_table"), SQLITE_OK);
    EXPECT_FALSE(s.IsPrepared());
    // Stepping a statement that never prepared gives SQLITE_MISUSE instead of touching a null
    // handle.
    EXPECT_EQ(s.Step(), SQLITE_MISUSE);
    EXPECT_NE(Db.Exec("THIS IS NOT SQL"), SQLITE_OK);
    EXPECT_EQ(Db.Exec("INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)"), SQLITE_OK);
    // Exec ran both inserts, but Changes counts only the last statement, so 1.
    EXPECT_EQ(Db.Changes(), 1);
    EXPECT_FALSE(Db.InTransaction());
    // Exec leaves the transaction open after it returns.
    ASSERT_EQ(Db.Exec("BEGIN; INSERT INTO t VALUES(3)"), SQLITE_OK);
    EXPECT_TRUE(Db.InTransaction());
    ASSERT_EQ(Db.Exec("ROLLBACK"), SQLITE_OK);
    EXPECT_FALSE(Db.InTransaction());
    // Never opened, so every call on it must give SQLITE_MISUSE.
    TSqliteDb closed;
    EXPECT_EQ(closed.Exec("SELECT 1"), SQLITE_MISUSE);
    EXPECT_EQ(s.Prepare(closed, "SELECT 1"), SQLITE_MISUSE);
}

TEST(Sqlite3Open, FailedOpenIsReportedAndReleased) {
    test::TTempDir dir;
    TSqliteDb db;
    // The folder does not exist, so the open fails. Close must still succeed afterwards and leave
    // the object closed.
    EXPECT_NE(db.Open(dir.File("missing/x.db"), SQLITE_OPEN_READWRITE), SQLITE_OK);
    EXPECT_EQ(db.Close(), SQLITE_OK);
    EXPECT_FALSE(db.IsOpen());
}
