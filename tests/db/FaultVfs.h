// A VFS over the system's own that can make writes to WAL files fail, so that a commit really fails on a
// real database file. Installed as the default VFS for the lifetime of the object.
#pragma once

#include <atomic>

#include <sqlite3.h>

namespace qf::test {

class TFaultVfs {
public:
    TFaultVfs();
    ~TFaultVfs();
    TFaultVfs(const TFaultVfs&) = delete;
    TFaultVfs& operator=(const TFaultVfs&) = delete;

    bool Installed() const { return Ok; }
    // While set, every write to a -wal file answers SQLITE_IOERR_WRITE and writes nothing.
    static std::atomic<bool> FailWalWrites;

private:
    sqlite3_vfs* Real = nullptr;
    sqlite3_vfs Vfs{};
    bool Ok = false;
};

} // namespace qf::test
