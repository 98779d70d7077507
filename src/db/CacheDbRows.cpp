// Single rows of the cache and lists of stored paths.
#include "db/CacheDb.h"
#include "db/CacheDbInternal.h"

namespace qf {

namespace {

// The plugin runs the same statement; its text, spacing included, stays as the plugin has it.
constexpr std::string_view UpsertSql =
    "INSERT INTO files(path,hash,size,mtime,duration_ms,vbitrate_kbps,abitrate_kbps,width,height,container,"
    "vcodec,acodec,dar,scanned_at,overall_bitrate_kbps,album,title,performer,artist,track_number,video_fps,"
    "video_frame_count,audio_stream_count,audio_format,audio_br_mode,audio_sampling_rate,audio_channels,"
    "audio_fmt_endianness,audio_fmt_sign,video_rotation,audio_lang_code,recorded_date,audio_fmt_mode,img_"
    "width,"
    "img_height,img_pixels,img_orientation,img_bpp,img_dpi_x,img_dpi_y,audio_resolution) "
    "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) "
    "ON CONFLICT(path) DO UPDATE SET  hash=excluded.hash,size=excluded.size,mtime=excluded.mtime,  "
    "duration_ms=excluded.duration_ms,vbitrate_kbps=excluded.vbitrate_kbps,  "
    "abitrate_kbps=excluded.abitrate_kbps,width=excluded.width,  "
    "height=excluded.height,container=excluded.container,  "
    "vcodec=excluded.vcodec,acodec=excluded.acodec,  "
    "dar=excluded.dar,scanned_at=excluded.scanned_at,  "
    "overall_bitrate_kbps=excluded.overall_bitrate_kbps,  "
    "album=excluded.album,title=excluded.title,  "
    "performer=excluded.performer,artist=excluded.artist,  "
    "track_number=excluded.track_number,video_fps=excluded.video_fps,  "
    "video_frame_count=excluded.video_frame_count,  "
    "audio_stream_count=excluded.audio_stream_count,  "
    "audio_format=excluded.audio_format,audio_br_mode=excluded.audio_br_mode,  "
    "audio_sampling_rate=excluded.audio_sampling_rate,  "
    "audio_channels=excluded.audio_channels,  "
    "audio_fmt_endianness=excluded.audio_fmt_endianness,  "
    "audio_fmt_sign=excluded.audio_fmt_sign,  "
    "video_rotation=excluded.video_rotation,  "
    "audio_lang_code=excluded.audio_lang_code,  "
    "recorded_date=excluded.recorded_date,  "
    "audio_fmt_mode=excluded.audio_fmt_mode,  "
    "img_width=excluded.img_width,img_height=excluded.img_height,  "
    "img_pixels=excluded.img_pixels,img_orientation=excluded.img_orientation,  "
    "img_bpp=excluded.img_bpp,img_dpi_x=excluded.img_dpi_x,  "
    "img_dpi_y=excluded.img_dpi_y,  "
    "audio_resolution=excluded.audio_resolution;";

// Binds the 41 parameters of UpsertSql in the order of its column list, so a column added to the
// statement needs its bind here at the same number. The path is normalised, so a row is stored
// under the upper-case drive letter that CacheHasPath and DeleteCacheEntry also look up. Every
// text field goes through BindWideStrOrNull, so an empty string is stored as NULL, not ''. Numbers
// are bound as given, zero included.
void BindUpsert(TSqliteStmt& s, const TVideoMeta& m) {
    BindWideStrOrNull(s, 1, NormalizePath(m.Path));
    s.BindInt64(2, m.Hash);
    s.BindInt64(3, m.Size);
    s.BindInt64(4, m.MTime);
    s.BindInt64(5, m.DurationMs);
    s.BindInt(6, m.VBitrateKbps);
    s.BindInt(7, m.ABitrateKbps);
    s.BindInt(8, m.Width);
    s.BindInt(9, m.Height);
    BindWideStrOrNull(s, 10, m.Container);
    BindWideStrOrNull(s, 11, m.VCodec);
    BindWideStrOrNull(s, 12, m.ACodec);
    BindWideStrOrNull(s, 13, m.Dar);
    s.BindInt64(14, m.ScannedAt);
    s.BindInt(15, m.OverallBitrateKbps);
    BindWideStrOrNull(s, 16, m.Album);
    BindWideStrOrNull(s, 17, m.Title);
    BindWideStrOrNull(s, 18, m.Performer);
    BindWideStrOrNull(s, 19, m.Artist);
    BindWideStrOrNull(s, 20, m.TrackNumber);
    s.BindDouble(21, m.VideoFps);
    s.BindInt64(22, m.VideoFrameCount);
    s.BindInt(23, m.AudioStreamCount);
    BindWideStrOrNull(s, 24, m.AudioFormat);
    BindWideStrOrNull(s, 25, m.AudioBrMode);
    s.BindInt(26, m.AudioSamplingRate);
    s.BindInt(27, m.AudioChannels);
    BindWideStrOrNull(s, 28, m.AudioFmtEndianness);
    BindWideStrOrNull(s, 29, m.AudioFmtSign);
    s.BindDouble(30, m.VideoRotation);
    BindWideStrOrNull(s, 31, m.AudioLangCode);
    BindWideStrOrNull(s, 32, m.RecordedDate);
    BindWideStrOrNull(s, 33, m.AudioFmtMode);
    s.BindInt(34, m.ImgWidth);
    s.BindInt(35, m.ImgHeight);
    s.BindInt64(36, m.ImgPixels);
    BindWideStrOrNull(s, 37, m.ImgOrientation);
    s.BindInt(38, m.ImgBpp);
    s.BindDouble(39, m.ImgDpiX);
    s.BindDouble(40, m.ImgDpiY);
    s.BindInt(41, m.AudioResolution);
}

// Steps until the statement yields no further row; an error stops the loop just as the last row
// does, and the list holds the rows read up to then. A NULL path comes back as ''.
TDynStringW CollectPaths(TSqliteStmt& s) {
    TDynStringW paths;
    while (s.Step() == SQLITE_ROW)
        paths.push_back(ColumnWideStr(s, 0));
    return paths;
}

} // namespace

// Reads through the calling thread's read connection, so it never waits for the write lock. False
// covers both a path that is not stored and a cache that cannot be opened or queried. Thanks to
// NormalizePath, "e:/x.mkv" finds a row stored as "E:/x.mkv".
bool CacheHasPath(const std::string& Path) {
    TSqliteDb* db = ThreadReadDb();
    if (!db) return false;
    TSqliteStmt s;
    if (s.Prepare(*db, "SELECT 1 FROM files WHERE path=? LIMIT 1;") != SQLITE_OK) return false;
    BindWideStrOrNull(s, 1, NormalizePath(Path));
    return s.Step() == SQLITE_ROW;
}

// Runs without an explicit transaction, so the single statement commits by itself. The TStmtReset
// is declared after db, so it is destroyed first: the kept statement is reset while the write lock
// is still held.
void UpsertFile(const TVideoMeta& Meta) {
    TWriteDb db;
    if (!db) return;
    TSqliteStmt* s = WriteStmt(UpsertSql);
    if (!s) return;
    TStmtReset reset(s);
    BindUpsert(*s, Meta);
    // The step result is dropped on purpose; a failed row simply is not stored.
    s->Step();
}

// Runs the report variant with no Expected file, so a replaced cache file is opened and written
// like any other, and passes on only the Busy flag.
int32_t UpsertFiles(const std::vector<TVideoMeta>& Metas, bool* Busy) {
    TUpsertReport report;
    const int32_t stored = UpsertFiles(Metas, report);
    if (Busy) *Busy = report.Busy;
    return stored;
}

int32_t UpsertFiles(const std::vector<TVideoMeta>& Metas, TUpsertReport& Report,
                    const std::optional<TCacheFileId>& Expected) {
    // The report is reset so that one reused across batches carries no Busy, Replaced or Error
    // from an earlier call.
    Report = {};
    // An empty batch returns before the lock is taken; Busy stays false, so the caller sees
    // nothing to retry.
    if (Metas.empty()) return 0;
    try {
        TWriteDb db(Expected, &Report.Replaced);
        if (!db) {
            // A refusal because of a replaced file leaves Error empty. Any other failure to open
            // gets the engine's generic can't-open text, since there is no connection to ask for a
            // message.
            if (!Report.Replaced) Report.Error = sqlite3_errstr(SQLITE_CANTOPEN);
            return 0;
        }
        // Keeps only the first error message. rc & 0xFF reduces an extended code to its primary
        // one, so the extended code 517 (SQLITE_BUSY_SNAPSHOT) becomes 5 (SQLITE_BUSY) and also
        // counts as busy.
        const auto note = [&](int rc) {
            if (Report.Error.empty()) Report.Error = sqlite3_errmsg(db->Handle());
            // Another process holding the cache's lock past the busy time-out: the caller may try again.
            if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) Report.Busy = true;
            // Returning 0 lets every failure path report "nothing stored" in a single return
            // expression.
            return 0;
        };
        TSqliteStmt* s = WriteStmt(UpsertSql);
        // A statement that cannot be prepared is reported as a plain error, not as busy, so the
        // caller does not retry.
        if (!s) return note(SQLITE_ERROR);
        // BEGIN IMMEDIATE takes the database's write lock once for the whole batch. A writer in
        // another process that keeps it past the busy time-out makes the batch fail busy before
        // any row is bound.
        if (const int rc = db->Exec("BEGIN IMMEDIATE;"); rc != SQLITE_OK) return note(rc);
        int32_t stored = 0;
        for (const TVideoMeta& meta : Metas) {
            // Declared inside the loop, so the statement is reset at the end of every pass, on
            // continue and on return alike.
            TStmtReset reset(s);
            BindUpsert(*s, meta);
            const int rc = s->Step();
            if (rc == SQLITE_DONE) {
                ++stored;
                continue;
            }
            // The engine gave up the whole transaction, the rows before with it.
            if (!db->InTransaction()) return note(rc);
            // A row that fails on its own leaves the transaction open. It is skipped and not
            // counted. With three rows of which the second fails, stored is 2 once the commit
            // succeeds.
            if (Report.Error.empty()) Report.Error = sqlite3_errmsg(db->Handle());
        }
        // A commit that fails leaves the transaction open; closing the connection rolls it back.
        if (const int rc = db->Exec("COMMIT;"); rc != SQLITE_OK) return note(rc);
        return stored;
    } catch (...) {
        if (Report.Error.empty()) Report.Error = sqlite3_errstr(SQLITE_NOMEM);
        return 0;
    }
}

// Normalises the path the same way as the upsert, so "e:/x" removes the row stored as "E:/x". The
// single statement commits by itself.
bool DeleteCacheEntry(const std::string& Path) {
    TWriteDb db;
    if (!db) return false;
    TSqliteStmt* s = WriteStmt("DELETE FROM files WHERE path=?;");
    if (!s) return false;
    TStmtReset reset(s);
    BindWideStrOrNull(*s, 1, NormalizePath(Path));
    return s->Step() == SQLITE_DONE;
}

// An empty list covers both an unreadable cache and a cache without rows.
TDynStringW GetAllPaths() {
    TSqliteDb* db = ThreadReadDb();
    if (!db) return {};
    TSqliteStmt s;
    if (s.Prepare(*db, "SELECT path FROM files;") != SQLITE_OK) return {};
    return CollectPaths(s);
}

// Example: "e:/Movies" becomes "E:/Movies/", giving the patterns "E:/Movies/%" and
// "E:/Movies/%/%". "E:/Movies/a.mkv" matches only the first and is kept, while
// "E:/Movies/Sub/b.mkv" matches both and is dropped. An empty Folder stays without a '/', so the
// result is every path that contains no '/'.
TDynStringW GetFolderPaths(const std::string& Folder) {
    std::string f = NormalizePath(Folder);
    if (!f.empty() && f.back() != '/') f += '/';
    TSqliteDb* db = ThreadReadDb();
    if (!db) return {};
    TSqliteStmt s;
    if (s.Prepare(*db, "SELECT path FROM files WHERE path LIKE ? AND path NOT LIKE ?;") != SQLITE_OK)
        return {};
    // Everything below the folder, minus what has a further separator after it (sub-folders).
    BindWideStrOrNull(s, 1, f + "%");
    BindWideStrOrNull(s, 2, f + "%/%");
    return CollectPaths(s);
}

bool GetFileInfo(const std::string& Path, int64_t& DurationMs, int32_t& Width, int32_t& Height,
                 int32_t& VBitrateKbps) {
    // The outputs are zeroed first, so a false return still leaves defined values.
    DurationMs = 0;
    Width = 0;
    Height = 0;
    VBitrateKbps = 0;
    TSqliteDb* db = ThreadReadDb();
    if (!db) return false;
    TSqliteStmt s;
    // NULLIF turns a stored video width of 0 into NULL, so COALESCE falls back to the image width.
    // Width 0 with img_width 4000 gives 4000, 1920 gives 1920, and both NULL give 0.
    if (s.Prepare(*db, "SELECT duration_ms, COALESCE(NULLIF(width,0),img_width,0), "
                       "COALESCE(NULLIF(height,0),img_height,0), COALESCE(vbitrate_kbps,0) FROM files "
                       "WHERE path=? LIMIT 1") != SQLITE_OK)
        return false;
    BindWideStrOrNull(s, 1, NormalizePath(Path));
    if (s.Step() != SQLITE_ROW) return false;
    DurationMs = s.ColumnInt64(0);
    Width = s.ColumnInt(1);
    Height = s.ColumnInt(2);
    VBitrateKbps = s.ColumnInt(3);
    return true;
}

bool GetFileShape(const std::string& Path, std::string& Dar, double& RotationDeg,
                  std::string& ImgOrientation) {
    Dar.clear();
    RotationDeg = 0;
    ImgOrientation.clear();
    TSqliteDb* db = ThreadReadDb();
    if (!db) return false;
    TSqliteStmt s;
    // The COALESCE calls keep NULL out of the result, so a missing value reads as '' or 0.
    if (s.Prepare(*db, "SELECT COALESCE(dar,''), COALESCE(video_rotation,0), COALESCE(img_orientation,'') "
                       "FROM files WHERE path=? LIMIT 1") != SQLITE_OK)
        return false;
    BindWideStrOrNull(s, 1, NormalizePath(Path));
    if (s.Step() != SQLITE_ROW) return false;
    Dar = s.ColumnText(0);
    RotationDeg = s.ColumnDouble(1);
    ImgOrientation = s.ColumnText(2);
    return true;
}

} // namespace qf
