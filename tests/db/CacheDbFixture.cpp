// Helpers of the cache database tests.
#include "CacheDbFixture.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>

namespace qf::test {

// Opens a connection that is separate from the module's connections and gives it a 5 s busy
// time-out, so checks wait for a writer instead of failing with SQLITE_BUSY. An open failure is
// recorded as a test failure, but the handle is still returned.
TSqliteDb TCacheDbTest::Outside(const std::string& path, int flags) {
    TSqliteDb db;
    EXPECT_EQ(db.Open(path, flags), SQLITE_OK) << path;
    db.BusyTimeout(5000);
    return db;
}

std::vector<std::string> TCacheDbTest::Column(const std::string& sql) const {
    TSqliteDb db = Outside();
    TSqliteStmt s;
    EXPECT_EQ(s.Prepare(db, sql), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db.Handle());
    std::vector<std::string> out;
    while (s.Step() == SQLITE_ROW)
        out.push_back(s.ColumnType(0) == SQLITE_NULL ? "NULL" : s.ColumnText(0));
    return out;
}

std::string TCacheDbTest::Scalar(const std::string& sql) const {
    auto rows = Column(sql);
    // A query that returns no row gives "<no row>" rather than an empty string.
    return rows.empty() ? "<no row>" : rows.front();
}

bool TCacheDbTest::Exec(const std::string& sql) const {
    TSqliteDb db = Outside();
    return db.Exec(sql) == SQLITE_OK;
}

TVideoMeta MakeMeta(const std::string& path) {
    TVideoMeta m;
    m.Path = path;
    m.Size = 1000;
    m.DurationMs = 60000;
    m.Width = 1920;
    m.Height = 1080;
    m.Container = "Matroska";
    m.VCodec = "HEVC";
    m.ScannedAt = 1;
    return m;
}

bool WriteDbOpens() {
    TSqliteDb* db = nullptr;
    if (!OpenWriteDb(db)) return false;
    CloseWriteDb(db);
    return true;
}

// Reads the inode flags and flips only the immutable bit, keeping all the others; setting that bit
// needs CAP_LINUX_IMMUTABLE.
bool SetImmutable(const std::string& path, bool on) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace qf::test
