// A fresh cache database in a temporary folder for every test, plus ways to look at the file from outside.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "config/Types.h"
#include "db/CacheDb.h"
#include "db/CacheDbInternal.h"
#include "db/Sqlite3.h"
#include "support/TempDir.h"
#include "support/TestHelpers.h"

namespace qf::test {

class TCacheDbTest : public ::testing::Test {
protected:
    void SetUp() override { DbFinalize(); }
    void TearDown() override { DbFinalize(); }

    // DbInit on <temp>/cache.db.
    void Init() { ASSERT_TRUE(DbInit(DbFile())); }
    std::string DbFile() const { return Dir.File("cache.db"); }

    // A connection of its own, as the plugin would have one.
    static TSqliteDb Outside(const std::string& path, int flags = SQLITE_OPEN_READWRITE);
    TSqliteDb Outside() const { return Outside(DbFile()); }
    // Column 0 of every row of a query on a connection of its own, as text ("NULL" for NULL).
    std::vector<std::string> Column(const std::string& sql) const;
    std::string Scalar(const std::string& sql) const;
    // Runs SQL on a connection of its own; true on SQLITE_OK.
    bool Exec(const std::string& sql) const;

    TTempDir Dir;
};

TVideoMeta MakeMeta(const std::string& path);

// Sets or clears the file's immutable attribute: root ignores permission bits, but the attribute refuses
// writes even to root. False where the file system has no such attribute.
bool SetImmutable(const std::string& path, bool on);

// OpenWriteDb succeeds; the lock is left at once, so a test that fails here cannot hang.
bool WriteDbOpens();

} // namespace qf::test
