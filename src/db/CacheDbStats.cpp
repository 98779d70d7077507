// The cache statistics of the Overview page and the duplicate groups of the Duplicates page.
#include "db/CacheDb.h"
#include "db/CacheDbInternal.h"
#include "platform/Platform.h"

namespace qf {

namespace {

// Returns 0 when the query cannot be prepared, yields no row, or yields NULL (MIN on an empty
// table), so a failed query looks like a count of zero.
int64_t QueryInt64(TSqliteDb& Db, const char* Sql) {
    TSqliteStmt s;
    if (s.Prepare(Db, Sql) != SQLITE_OK) return 0;
    if (s.Step() != SQLITE_ROW) return 0;
    return s.ColumnInt64(0);
}

// The list is cleared first; a query that cannot be prepared leaves it empty. Column 0 is read as
// text with NULL as '', column 1 as the count.
void QueryTopList(TSqliteDb& Db, const char* Sql, TTopList& List) {
    List.clear();
    TSqliteStmt s;
    if (s.Prepare(Db, Sql) != SQLITE_OK) return;
    while (s.Step() == SQLITE_ROW)
        List.push_back({ColumnWideStr(s, 0), s.ColumnInt(1)});
}

// Same as QueryTopList, with a 64-bit value in column 1 (a duration or a size).
void QueryTopRecs(TSqliteDb& Db, const char* Sql, TTopRecArr& List) {
    List.clear();
    TSqliteStmt s;
    if (s.Prepare(Db, Sql) != SQLITE_OK) return;
    while (s.Step() == SQLITE_ROW)
        List.push_back({ColumnWideStr(s, 0), s.ColumnInt64(1)});
}

} // namespace

bool GetDbStats(TDbStats& Stats) {
    // Reset first, so a false return leaves every counter at zero and every list empty.
    Stats = TDbStats();
    TSqliteDb* db = ThreadReadDb();
    if (!db) return false;
    TSqliteDb& d = *db;
    // A file that is no cache (damaged, overwritten, without the table) opens like one and fails at its
    // first read; zeros would show it as an empty cache.
    {
        TSqliteStmt s;
        if (s.Prepare(d, "SELECT COUNT(*) FROM files;") != SQLITE_OK || s.Step() != SQLITE_ROW) return false;
        Stats.TotalEntries = s.ColumnInt64(0);
    }
    // Each query on its own, without a common transaction: a scan writing meanwhile may make the counters
    // come from slightly different moments.
    Stats.ImageCount = QueryInt64(d, "SELECT COUNT(*) FROM files WHERE img_width>0;");
    Stats.VideoCount =
        QueryInt64(d, "SELECT COUNT(*) FROM files WHERE width>0 AND (img_width IS NULL OR img_width=0);");
    // Audio is the remainder: 100 rows, 60 videos and 30 images give 10, and this includes every
    // row with neither width. The counts come from separate queries, so the difference is clamped
    // at 0.
    Stats.AudioCount = Stats.TotalEntries - Stats.VideoCount - Stats.ImageCount;
    if (Stats.AudioCount < 0) Stats.AudioCount = 0;
    Stats.OldestScan = QueryInt64(d, "SELECT MIN(scanned_at) FROM files;");
    Stats.NewestScan = QueryInt64(d, "SELECT MAX(scanned_at) FROM files;");
    // Counts keys, not rows: three files sharing one key and two sharing another give 2.
    Stats.HashDupes = QueryInt64(
        d, "SELECT COUNT(*) FROM (SELECT hash FROM files WHERE hash!=0 GROUP BY hash HAVING COUNT(*) > 1);");
    // A NULL container fails the comparison with ' ', so such rows are left out of the list.
    QueryTopList(d,
                 "SELECT COALESCE(container,'?'),COUNT(*) c FROM files WHERE container!=' ' AND width>0 AND "
                 "(img_width IS NULL OR img_width=0) GROUP BY container ORDER BY c DESC LIMIT 15;",
                 Stats.TopContainers);
    QueryTopList(d,
                 "SELECT COALESCE(vcodec,'?'),COUNT(*) c FROM files WHERE vcodec!=' ' AND (img_width IS NULL "
                 "OR img_width=0) GROUP BY vcodec ORDER BY c DESC LIMIT 15;",
                 Stats.TopVideoCodecs);
    QueryTopRecs(d,
                 "SELECT path,duration_ms FROM files WHERE duration_ms>0 AND (img_width IS NULL OR "
                 "img_width=0) ORDER BY duration_ms DESC LIMIT 10;",
                 Stats.LongestVideos);
    QueryTopRecs(d,
                 "SELECT path,duration_ms FROM files WHERE duration_ms>0 AND (img_width IS NULL OR "
                 "img_width=0) ORDER BY duration_ms ASC LIMIT 10;",
                 Stats.ShortestVideos);
    // Only images are excluded here, so audio rows with a size also compete for the largest
    // videos.
    QueryTopRecs(d,
                 "SELECT path,size FROM files WHERE size>0 AND (img_width IS NULL OR img_width=0) ORDER BY "
                 "size DESC LIMIT 10;",
                 Stats.LargestVideos);
    QueryTopList(d,
                 "SELECT COALESCE(acodec,'?'),COUNT(*) c FROM files WHERE acodec IS NOT NULL AND acodec!=' ' "
                 "GROUP BY acodec ORDER BY c DESC LIMIT 15;",
                 Stats.TopAudioCodecs);
    QueryTopList(d,
                 "SELECT audio_lang_code,COUNT(*) c FROM files WHERE audio_lang_code IS NOT NULL AND "
                 "audio_lang_code!=' ' GROUP BY audio_lang_code ORDER BY c DESC LIMIT 15;",
                 Stats.TopAudioLangs);
    // Audio here means a row with neither a video width nor an image width.
    QueryTopRecs(d,
                 "SELECT path,duration_ms FROM files WHERE duration_ms>0 AND (width IS NULL OR width=0) AND "
                 "(img_width IS NULL OR img_width=0) ORDER BY duration_ms DESC LIMIT 10;",
                 Stats.LongestAudio);
    QueryTopList(d,
                 "SELECT COALESCE(img_orientation,'Normal'),COUNT(*) c FROM files WHERE img_width>0 AND "
                 "img_orientation IS NOT NULL AND img_orientation!=' ' GROUP BY img_orientation ORDER BY c "
                 "DESC LIMIT 10;",
                 Stats.ImgOrientations);
    // CAST turns the bit depth into text so it fits the Name of a TTopList entry: 24 becomes "24".
    QueryTopList(d,
                 "SELECT CAST(img_bpp AS TEXT),COUNT(*) c FROM files WHERE img_width>0 AND img_bpp>0 GROUP "
                 "BY img_bpp ORDER BY c DESC LIMIT 10;",
                 Stats.ImgBitDepths);
    // The extension is found by looking for '.' 5, 4 or 3 characters from the end. "x.jpeg" gives
    // "JPEG", "x.jpg" gives "JPG", "x.ai" gives "AI". Longer extensions, and paths without one,
    // give '?'.
    QueryTopList(
        d,
        "SELECT UPPER(CASE   WHEN UPPER(SUBSTR(path,-5,1))='.' THEN SUBSTR(path,-4)   WHEN "
        "UPPER(SUBSTR(path,-4,1))='.' THEN SUBSTR(path,-3)   WHEN UPPER(SUBSTR(path,-3,1))='.' THEN "
        "SUBSTR(path,-2)   ELSE '?' END) AS ext,COUNT(*) c FROM files WHERE img_width>0 GROUP BY ext "
        "ORDER BY c DESC LIMIT 15;",
        Stats.ImgFormats);
    QueryTopRecs(d, "SELECT path,size FROM files WHERE img_width>0 AND size>0 ORDER BY size DESC LIMIT 10;",
                 Stats.LargestImages);
    // The database file alone; the engine's -wal and -shm files are not counted.
    TFileStat st = StatFile(CacheDbPath());
    // When the file cannot be examined, DbSize stays 0.
    if (st.Exists) Stats.DbSize = st.Size;
    return true;
}

// The inner query picks the keys that occur more than once, and the join brings back every row of
// those keys. Ordering by key, then path, puts each group's rows together, so one pass counts
// groups at each change of key: keys 7,7,9,9,9 give 2 groups and 5 records.
int32_t FindDuplicates(TDupArr& Dups) {
    Dups.clear();
    int32_t groups = 0;
    int64_t lastKey = 0;
    TSqliteDb* db = ThreadReadDb();
    // An unreadable cache gives 0 and an empty list, the same as a cache without duplicates.
    if (!db) return 0;
    TSqliteStmt s;
    if (s.Prepare(*db,
                  "SELECT f.path,f.hash,f.size,f.mtime,f.duration_ms,f.container,f.vcodec, "
                  "COALESCE(NULLIF(f.width,0),f.img_width,0), COALESCE(NULLIF(f.height,0),f.img_height,0), "
                  "COALESCE(f.vbitrate_kbps,0) FROM files f INNER JOIN (SELECT hash FROM files           "
                  "  WHERE hash!=0             GROUP BY hash HAVING COUNT(*)>1) g   ON f.hash=g.hash ORDER "
                  "BY f.hash,f.path;") != SQLITE_OK)
        return 0;
    while (s.Step() == SQLITE_ROW) {
        TDupRec r;
        r.Path = ColumnWideStr(s, 0);
        r.Hash = s.ColumnInt64(1);
        r.Size = s.ColumnInt64(2);
        r.MTime = s.ColumnInt64(3);
        r.DurationMs = s.ColumnInt64(4);
        r.Container = ColumnWideStr(s, 5);
        r.VCodec = ColumnWideStr(s, 6);
        r.Width = s.ColumnInt(7);
        r.Height = s.ColumnInt(8);
        r.VBitrateKbps = s.ColumnInt(9);
        // No row has key 0, so the first row always opens a group.
        if (r.Hash != lastKey) {
            ++groups;
            lastKey = r.Hash;
        }
        Dups.push_back(std::move(r));
    }
    return groups;
}

} // namespace qf
