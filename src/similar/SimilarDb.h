// The similarity database: fingerprint rows and thumbnails of media files in the tool's second SQLite file,
// over one connection shared by every thread of the process.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "similar/GrayImage.h"

namespace qf {

// Every fingerprint row of one file, stored in one transaction; slots 0..Count-1 are rows.
struct TSimFpRecord {
    std::string Path;
    bool IsImage = false;
    std::string ThumbModeName;
    int32_t Count = 0;
    std::array<int32_t, 16> HashIndex{};
    std::array<int32_t, 16> PosPct{};
    std::array<int64_t, 16> PHash{};
    TFpGrayArr Gray;
    int32_t CellSize = 0;
    int32_t GraySize = 0;
    int64_t DurationMs = 0;
    int32_t Width = 0;
    int32_t Height = 0;
};

// One fingerprint row as loaded for matching.
struct TSimFlatFp {
    std::string Path;
    std::string ThumbModeName;
    int32_t HashIndex = 0;
    int32_t PosPct = 0;
    int64_t PHash = 0;
    TGrayImage Gray;
    int64_t DurationMs = 0;
};
using TSimFlatFpArr = std::vector<TSimFlatFp>;

// The file a fingerprint was made of, as a stat saw it before the extraction: writing other content into it,
// or copying or moving another file over it, changes one of them. The inode and change time are left out on
// purpose: a restore, a remount or a chmod changes them without touching the content, and every file would be
// fingerprinted again.
struct TFpSource {
    int64_t Size = 0;
    int64_t MTimeNs = 0; // nanoseconds since 1970-01-01 UTC
    bool operator==(const TFpSource&) const = default;
};

// Opens (creating the file, not its folder) and sets up the schema; true when a connection is open
// afterwards. An open connection stays and the path is then not looked at.
bool SimDbInit(const std::string& path);
void SimDbClose();
// The path last handed to SimDbInit, also when opening it failed.
std::string SimDbFileName();
// The database is open and can take rows (not read-only, not damaged, its tables in place); otherwise false
// with the reason. Another process's lock is no reason: writes wait for it.
bool SimDbWritable(std::string& err);

// Why a write failed: Busy when another process held the database's lock past the busy time-out, so the
// same write may succeed later; otherwise the database's error text.
struct TSimDbError {
    bool Busy = false;
    std::string Text;
};

// While one is alive, the waits of this thread's operations for another process's lock end as soon as
// `giveUp` says so, failing as Busy: a cancelled build does not wait out the busy time-out of each file
// in hand. Does not nest.
class TSimDbWaitGiveUp {
public:
    explicit TSimDbWaitGiveUp(std::function<bool()> giveUp);
    ~TSimDbWaitGiveUp();
    TSimDbWaitGiveUp(const TSimDbWaitGiveUp&) = delete;
    TSimDbWaitGiveUp& operator=(const TSimDbWaitGiveUp&) = delete;

private:
    std::function<bool()> GiveUp;
};

// Each operation holds the module's lock from start to end, so the transaction of one file never takes in
// statements of another thread; threads get the lock in the order they asked for it. While closed they do
// nothing and report failure.

// Replaces the rows of the same path, thumb mode and hash index; a row whose gray image is empty is
// refused by the database and the others still stored. A thumbnail of at least one byte is stored in the
// same transaction, so neither is ever stored without the other. With a source, the file's source is
// stored with them; with dropEarlier, every row (of any mode) and the thumbnail stored for the path before
// go in the same transaction, as they were made of content the file no longer holds. True when committed;
// otherwise nothing of it is stored and err (when given) says why.
bool SaveFingerprint(const TSimFpRecord& rec, TSimDbError* err = nullptr, const TBytes* thumbnail = nullptr,
                     const TFpSource* source = nullptr, bool dropEarlier = false);
// The file has at least one row built with the mode (exact texts).
bool HasFingerprint(const std::string& path, const std::string& thumbModeName);
// The duration, width and height of the file as the cache gave them when its fingerprint of the mode was
// built; false when it has none.
bool LoadFingerprintSource(const std::string& path, const std::string& thumbModeName, int64_t& durationMs,
                           int32_t& width, int32_t& height);
// The source stored with the file's rows; false when none is (rows stored before sources were kept).
bool LoadFileSource(const std::string& path, TFpSource& source);
// Stores the source for rows stored without one, when the file still has rows and no source yet; true
// when stored.
bool AddFileSource(const std::string& path, const TFpSource& source);
// Every row, ordered by path (binary text order), then hash index. True when the query ran. The lock is
// taken piece by piece, and an operation of another thread asked for during a piece runs before the next
// one, so the window's reads wait for one piece at most, not for the whole load; each file's rows are read
// within one piece.
bool LoadAllFingerprints(TSimFlatFpArr& fps);
// The file's rows, thumbnail and source.
void DeleteSimilarEntries(const std::string& path);
// VACUUM, then the file shrinks at once; err "similar.db not open", "VACUUM failed" or, when another
// connection kept the compacted pages from reaching the file, "similar.db checkpoint failed (in use?)" when
// it returns false, else empty.
bool CompactSimilarDb(std::string& err);
// True when a thumbnail of at least one byte is stored for the path.
bool LoadThumbnail(const std::string& path, TBytes& jpeg);
// Empty bytes store nothing and keep a stored thumbnail. True when stored.
bool SaveThumbnail(const std::string& path, const TBytes& jpeg);

} // namespace qf

namespace qf::detail {

// LoadAllFingerprints with pieces of at least pieceRows rows (a piece always ends at a file's end);
// betweenPieces runs before each piece after the first, while the lock is free, and duringPiece at the
// start of every piece, under the lock.
bool LoadAllFingerprintsInPieces(TSimFlatFpArr& fps, size_t pieceRows,
                                 const std::function<void()>& betweenPieces,
                                 const std::function<void()>& duringPiece = {});
// Threads waiting for the module's lock.
size_t SimLockWaiting();

} // namespace qf::detail
