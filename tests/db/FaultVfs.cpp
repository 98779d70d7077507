// Forwards every call to the real VFS; only WAL writes can be made to fail.
#include "FaultVfs.h"

namespace qf::test {

// Shared by every file the wrapper opens and read again on each WAL write, so a test can switch
// failures on and off between statements. The atomic type lets another thread flip it while a
// connection is writing.
std::atomic<bool> TFaultVfs::FailWalWrites{false};

namespace {

// Set by the constructor once the default VFS qualifies. xOpen ignores its own VFS argument and
// opens through this pointer instead.
sqlite3_vfs* RealVfs = nullptr;

// SQLite hands out a block of szOsFile bytes per open file. This struct sits at its start with
// Base first, so the sqlite3_file pointer can be cast back to it, and the real VFS's file
// structure follows it in the same block.
struct TFaultFile {
    sqlite3_file Base;
    sqlite3_file* Real;
    bool IsWal;
};

sqlite3_file* R(sqlite3_file* f) {
    return reinterpret_cast<TFaultFile*>(f)->Real;
}

int xClose(sqlite3_file* f) {
    return R(f)->pMethods->xClose(R(f));
}
int xRead(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off) {
    return R(f)->pMethods->xRead(R(f), buf, amt, off);
}
int xWrite(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off) {
    // Answers the error without calling the real write, so the WAL file stays as it was. Files
    // other than the WAL always write through, whatever the flag says.
    if (reinterpret_cast<TFaultFile*>(f)->IsWal && TFaultVfs::FailWalWrites) return SQLITE_IOERR_WRITE;
    return R(f)->pMethods->xWrite(R(f), buf, amt, off);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    return R(f)->pMethods->xTruncate(R(f), size);
}
int xSync(sqlite3_file* f, int flags) {
    return R(f)->pMethods->xSync(R(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return R(f)->pMethods->xFileSize(R(f), size);
}
int xLock(sqlite3_file* f, int l) {
    return R(f)->pMethods->xLock(R(f), l);
}
int xUnlock(sqlite3_file* f, int l) {
    return R(f)->pMethods->xUnlock(R(f), l);
}
int xCheckReservedLock(sqlite3_file* f, int* out) {
    return R(f)->pMethods->xCheckReservedLock(R(f), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
    return R(f)->pMethods->xFileControl(R(f), op, arg);
}
int xSectorSize(sqlite3_file* f) {
    return R(f)->pMethods->xSectorSize(R(f));
}
int xDeviceCharacteristics(sqlite3_file* f) {
    return R(f)->pMethods->xDeviceCharacteristics(R(f));
}
int xShmMap(sqlite3_file* f, int pg, int sz, int extend, void volatile** pp) {
    return R(f)->pMethods->xShmMap(R(f), pg, sz, extend, pp);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return R(f)->pMethods->xShmLock(R(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) {
    R(f)->pMethods->xShmBarrier(R(f));
}
int xShmUnmap(sqlite3_file* f, int deleteFlag) {
    return R(f)->pMethods->xShmUnmap(R(f), deleteFlag);
}
int xFetch(sqlite3_file* f, sqlite3_int64 off, int amt, void** pp) {
    return R(f)->pMethods->xFetch(R(f), off, amt, pp);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
    return R(f)->pMethods->xUnfetch(R(f), off, p);
}

// Version 3 so that SQLite uses the shared-memory and fetch entries. Each entry only forwards to
// the real file's own table, apart from xWrite.
const sqlite3_io_methods FaultMethods = {
    3,
    xClose,
    xRead,
    xWrite,
    xTruncate,
    xSync,
    xFileSize,
    xLock,
    xUnlock,
    xCheckReservedLock,
    xFileControl,
    xSectorSize,
    xDeviceCharacteristics,
    xShmMap,
    xShmLock,
    xShmBarrier,
    xShmUnmap,
    xFetch,
    xUnfetch,
};

// The real file is placed just past this wrapper and opened by the real VFS. SQLITE_OPEN_WAL in
// the flags decides once, here, whether writes to this file may be failed.
int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* f = reinterpret_cast<TFaultFile*>(file);
    f->Real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->IsWal = (flags & SQLITE_OPEN_WAL) != 0;
    // SQLite calls xClose on a file only when its pMethods is non-null. The wrapper therefore
    // takes its methods only when the real open set the real file's, so a failed open is never
    // closed through the wrapper.
    f->Base.pMethods = nullptr;
    int rc = RealVfs->xOpen(RealVfs, name, f->Real, flags, outFlags);
    if (f->Real->pMethods) f->Base.pMethods = &FaultMethods;
    return rc;
}

} // namespace

TFaultVfs::TFaultVfs() {
    Real = sqlite3_vfs_find(nullptr);
    // A missing or older default VFS leaves Ok false, and Installed() reports that nothing was
    // registered.
    if (!Real || Real->iVersion < 3) return;
    RealVfs = Real;
    Vfs = *Real;
    Vfs.pNext = nullptr;
    Vfs.zName = "qf_fault";
    // For a real szOsFile of N bytes, SQLite allocates sizeof(TFaultFile) + N bytes per file,
    // enough for both structures laid out by xOpen.
    Vfs.szOsFile = static_cast<int>(sizeof(TFaultFile)) + Real->szOsFile;
    Vfs.xOpen = xOpen;
    // The 1 makes this the default VFS, so connections opened without naming a VFS go through the
    // wrapper.
    Ok = sqlite3_vfs_register(&Vfs, 1) == SQLITE_OK;
}

TFaultVfs::~TFaultVfs() {
    // Cleared even when nothing was installed, so a later test never starts with WAL writes
    // failing.
    FailWalWrites = false;
    if (!Ok) return;
    sqlite3_vfs_unregister(&Vfs);
    // Makes the system VFS the default again once the wrapper is gone.
    sqlite3_vfs_register(Real, 1);
}

} // namespace qf::test
