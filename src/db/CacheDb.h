// The plugin's metadata cache: the files table shared with the plugin, its connections, single rows, path
// lists, statistics, duplicate groups and maintenance.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/Types.h"

namespace qf {

// ---- the file and its connections ----

// The set-up script: WAL journal, busy time-out, the files table with its 57 columns and both indexes. The
// plugin creates the same table, so the text is part of the file format.
const std::string& DbSchemaSql();

// Run one by one after the script; each brings a table of an older layout one column closer to today's
// (statement 28 upper-cases stored drive letters). Failures are expected and ignored.
extern const std::array<const char*, 43> DbMigrations;

// Sets up the cache file once per process: creates its folder, the table and the indexes, and runs the
// migrations. Later calls, whatever their path, return true and do nothing.
bool DbInit(const std::string& Path);

// Closes the calling thread's read connection; the next read of the thread opens a new one. Threads that
// end close theirs by themselves.
void CloseThreadDb();

// ---- file rows ----

bool CacheHasPath(const std::string& Path);
// Insert or update by path; failures are silent, as the scan has nothing better to do with them.
void UpsertFile(const TVideoMeta& Meta);
// The rows of many files in one transaction, with UpsertFile's statement and binding; what it stores is
// committed when it returns. Returns the rows stored: 0 when the batch failed as a whole (no connection, no
// transaction, a failed commit); a row whose own statement fails is left out, as UpsertFile would leave it.
// Busy, when given, tells whether the batch failed because another connection held the cache locked past
// the busy time-out, so that the same batch can be tried again.
int32_t UpsertFiles(const std::vector<TVideoMeta>& Metas, bool* Busy = nullptr);

// One cache file, by device and inode.
struct TCacheFileId {
    uint64_t Device = 0;
    uint64_t Inode = 0;
};
// The file at the cache path now; none when there is no file there (or no cache was set up).
std::optional<TCacheFileId> CacheFileId();
// False when another file than Expected lies at the cache path now. The write connection then lets go of the
// file it had open, with that file's journal emptied into it, so that no one takes the journal for the new
// file's while the tool stays open.
bool CacheFileStill(const TCacheFileId& Expected);

// What a batch of UpsertFiles could not store, and why.
struct TUpsertReport {
    bool Busy = false;     // as UpsertFiles's Busy
    bool Replaced = false; // another file than Expected lies at the cache path; it was not opened
    std::string Error;     // the database's text for the first failure
};
// UpsertFiles for a writer bound to the cache file Expected (when given): once another file lies at the cache
// path, the batch is refused before that file is opened, and nothing is written into it.
int32_t UpsertFiles(const std::vector<TVideoMeta>& Metas, TUpsertReport& Report,
                    const std::optional<TCacheFileId>& Expected = std::nullopt);
// True when the delete completed, also when no row matched.
bool DeleteCacheEntry(const std::string& Path);
TDynStringW GetAllPaths();
// The stored paths directly inside Folder (not in its sub-folders), matched with LIKE: ASCII case is
// ignored and '%' or '_' in the folder name act as wildcards, as the plugin's own queries do.
TDynStringW GetFolderPaths(const std::string& Folder);
// Duration, dimensions (the video's, else the image's) and video bit rate of a stored path.
bool GetFileInfo(const std::string& Path, int64_t& DurationMs, int32_t& Width, int32_t& Height,
                 int32_t& VBitrateKbps);
// A video's display aspect ratio text and rotation in degrees, and an image's EXIF orientation name, as
// stored for the path (empty and 0 when the cache has none).
bool GetFileShape(const std::string& Path, std::string& Dar, double& RotationDeg,
                  std::string& ImgOrientation);

// ---- statistics and duplicate groups ----

struct TTopEntry {
    std::string Name;
    int32_t Count = 0;
};
using TTopList = std::vector<TTopEntry>;

struct TTopRec {
    std::string Path;
    int64_t Value = 0;
};
using TTopRecArr = std::vector<TTopRec>;

struct TDbStats {
    int64_t TotalEntries = 0;
    int64_t VideoCount = 0;
    int64_t AudioCount = 0;
    int64_t ImageCount = 0;
    int64_t DbSize = 0;
    int64_t OldestScan = 0;
    int64_t NewestScan = 0;
    int64_t HashDupes = 0;
    TTopList TopContainers;
    TTopList TopVideoCodecs;
    TTopRecArr LongestVideos;
    TTopRecArr ShortestVideos;
    TTopRecArr LargestVideos;
    TTopList TopAudioCodecs;
    TTopList TopAudioLangs;
    TTopRecArr LongestAudio;
    TTopList ImgOrientations;
    TTopList ImgBitDepths;
    TTopList ImgFormats;
    TTopRecArr LargestImages;
};

struct TDupRec {
    std::string Path;
    int64_t Hash = 0;
    int64_t Size = 0;
    int64_t MTime = 0;
    int64_t DurationMs = 0;
    std::string Container;
    std::string VCodec;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t VBitrateKbps = 0;
};
using TDupArr = std::vector<TDupRec>;

// False only when the cache cannot be read at all; a single failing query leaves its field empty.
bool GetDbStats(TDbStats& Stats);
// Every row whose non-zero content key occurs more than once, by key, then path; returns the group count.
int32_t FindDuplicates(TDupArr& Dups);

// ---- maintenance ----

// Done paths tested so far of Total, Path the one tested last.
using TCleanupProgressEvent = std::function<void(int32_t Done, int32_t Total, const std::string& Path)>;

// Removes the rows whose file no longer exists. OnProgress (may be empty) runs every 50 tested paths, never
// under the write lock; Cancel (may be null) stops the test loop, and the orphans found so far are removed.
// Removed counts the rows that are gone for good. False when the cache could not be read, or when an orphan
// found could not be removed (some others may have been: Removed tells).
bool CleanOrphans(const TCleanupProgressEvent& OnProgress, const std::atomic<bool>* Cancel, int32_t& Removed);
// Deletes every row and compacts. On false Err holds a fixed German text, on true it is empty.
bool ClearDb(std::string& Err);
// Checkpoints the WAL with truncation and compacts. Err as for ClearDb.
bool CompactDb(std::string& Err);
// A write transaction can be begun on the cache: it exists, opens for writing and no other writer holds it
// past the busy time-out. Nothing is changed.
bool CacheDbWritable();

} // namespace qf
