// Single rows and path lists of the cache.
#include <algorithm>
#include <filesystem>

#include "CacheDbFixture.h"

using namespace qf;
using namespace qf::test;

namespace {

using TStrings = std::vector<std::string>;

TStrings Sorted(TStrings v) {
    std::sort(v.begin(), v.end());
    return v;
}

class CacheDbRows : public TCacheDbTest {
protected:
    void SetUp() override {
        TCacheDbTest::SetUp();
        Init();
    }
    // Every column of the path's row as "name=value", NULL as "NULL", with the column's storage type.
    TStrings Row(const std::string& path) const {
        // Reads through the connection Outside() gives, not the tool's own. Each value gets a
        // prefix by storage type: i for integer, f for float, t for text or blob. This way 400
        // stored as an integer ("photo_iso=i400") differs from 400 stored as text
        // ("photo_iso=t400"). Floats go through std::to_string, so 1.5 shows as "f1.500000".
        TSqliteDb db = Outside();
        TSqliteStmt s;
        EXPECT_EQ(s.Prepare(db, "SELECT * FROM files WHERE path=?"), SQLITE_OK);
        s.BindText(1, std::string_view(path));
        TStrings out;
        // No row for the path gives an empty list, so a comparison with an expected row fails
        // rather than reading past the end.
        if (s.Step() != SQLITE_ROW) return out;
        for (int c = 0; c < sqlite3_column_count(s.Handle()); ++c) {
            std::string name = sqlite3_column_name(s.Handle(), c);
            switch (s.ColumnType(c)) {
            case SQLITE_NULL:
                out.push_back(name + "=NULL");
                break;
            case SQLITE_INTEGER:
                out.push_back(name + "=i" + std::to_string(s.ColumnInt64(c)));
                break;
            case SQLITE_FLOAT:
                out.push_back(name + "=f" + std::to_string(s.ColumnDouble(c)));
                break;
            default:
                // Covers text and blob alike; both are read as text.
                out.push_back(name + "=t" + s.ColumnText(c));
            }
        }
        return out;
    }
    // Every row of a cache file in id order, each as "name=value" cells.
    static std::vector<TStrings> Table(const std::string& file) {
        // Static and given a file, so it can read a second cache such as single.db. Cells have no
        // type prefix, and id is included, so two tables match only if their ids were handed out
        // in the same order.
        TSqliteDb db = Outside(file);
        TSqliteStmt s;
        EXPECT_EQ(s.Prepare(db, "SELECT * FROM files ORDER BY id"), SQLITE_OK);
        std::vector<TStrings> rows;
        while (s.Step() == SQLITE_ROW) {
            TStrings row;
            for (int c = 0; c < sqlite3_column_count(s.Handle()); ++c)
                row.push_back(std::string(sqlite3_column_name(s.Handle(), c)) + "=" +
                              (s.ColumnType(c) == SQLITE_NULL ? "NULL" : s.ColumnText(c)));
            rows.push_back(row);
        }
        return rows;
    }
};

// Every field is offset by k, so rows built with different k differ in every scanned column. For
// k=2: Hash -8999999999999999998, Size 5000000002. The Hash near the int64_t minimum and the Size
// above 2^32 check that 64-bit values survive the round trip.
TVideoMeta FullMeta(const std::string& path, int k) {
    TVideoMeta m;
    m.Path = path;
    m.Hash = -9000000000000000000LL + k;
    m.Size = 5000000000LL + k;
    m.MTime = 133000000000000000LL + k;
    m.DurationMs = 7200000 + k;
    m.VBitrateKbps = 4000 + k;
    m.ABitrateKbps = 192 + k;
    m.Width = 1920 + k;
    m.Height = 1080 + k;
    m.Container = "Matroska" + std::to_string(k);
    m.VCodec = "HEVC" + std::to_string(k);
    m.ACodec = "AAC" + std::to_string(k);
    m.Dar = "16:9/" + std::to_string(k);
    m.ScannedAt = 123456789 + k;
    m.OverallBitrateKbps = 4300 + k;
    m.Album = "Album" + std::to_string(k);
    m.Title = "Title" + std::to_string(k);
    m.Performer = "Performer" + std::to_string(k);
    m.Artist = "Artist" + std::to_string(k);
    m.TrackNumber = "3/" + std::to_string(k);
    m.VideoFps = 23.976 + k;
    m.VideoFrameCount = 172627 + k;
    m.AudioStreamCount = 2 + k;
    m.AudioFormat = "AAC LC" + std::to_string(k);
    m.AudioBrMode = "VBR" + std::to_string(k);
    m.AudioSamplingRate = 48000 + k;
    m.AudioChannels = 6 + k;
    m.AudioFmtEndianness = "Little" + std::to_string(k);
    m.AudioFmtSign = "Signed" + std::to_string(k);
    m.VideoRotation = 90.5 + k;
    m.AudioLangCode = "de" + std::to_string(k);
    m.RecordedDate = "2020-01-0" + std::to_string(k);
    m.AudioFmtMode = "Mode" + std::to_string(k);
    m.ImgWidth = 800 + k;
    m.ImgHeight = 600 + k;
    m.ImgPixels = 480000 + k;
    m.ImgOrientation = "Rotate 90" + std::to_string(k);
    m.ImgBpp = 24 + k;
    m.ImgDpiX = 72.5 + k;
    m.ImgDpiY = 96.5 + k;
    m.AudioResolution = 16 + k;
    // Never written by the upsert.
    m.PhotoCamera = "Camera";
    m.PhotoISO = 100;
    return m;
}

// Builds what Row() returns for FullMeta(path, k), in the table's column order. i adds k to an
// integer base, f adds k and formats like std::to_string (23.976 with k=1 gives "f24.976000"), and
// t appends k to a text. id is passed already prefixed, such as "i1".
TStrings ExpectedRow(const std::string& id, const std::string& path, int k, const TStrings& photo) {
    auto i = [k](long long v) { return "i" + std::to_string(v + k); };
    auto f = [k](double v) { return "f" + std::to_string(v + k); };
    auto t = [k](const std::string& v) { return "t" + v + std::to_string(k); };
    TStrings row = {
        "id=" + id,
        "path=t" + path,
        "hash=" + i(-9000000000000000000LL),
        "size=" + i(5000000000LL),
        "mtime=" + i(133000000000000000LL),
        "duration_ms=" + i(7200000),
        "vbitrate_kbps=" + i(4000),
        "abitrate_kbps=" + i(192),
        "width=" + i(1920),
        "height=" + i(1080),
        "container=" + t("Matroska"),
        "vcodec=" + t("HEVC"),
        "acodec=" + t("AAC"),
        "dar=" + t("16:9/"),
        "scanned_at=" + i(123456789),
        "overall_bitrate_kbps=" + i(4300),
        "album=" + t("Album"),
        "title=" + t("Title"),
        "performer=" + t("Performer"),
        "artist=" + t("Artist"),
        "track_number=" + t("3/"),
        "video_fps=" + f(23.976),
        "video_frame_count=" + i(172627),
        "audio_stream_count=" + i(2),
        "audio_format=" + t("AAC LC"),
        "audio_br_mode=" + t("VBR"),
        "audio_sampling_rate=" + i(48000),
        "audio_channels=" + i(6),
        "audio_fmt_endianness=" + t("Little"),
        "audio_fmt_sign=" + t("Signed"),
        "video_rotation=" + f(90.5),
        "audio_lang_code=" + t("de"),
        "recorded_date=" + t("2020-01-0"),
        "audio_fmt_mode=" + t("Mode"),
        "img_width=" + i(800),
        "img_height=" + i(600),
        "img_pixels=" + i(480000),
        "img_orientation=" + t("Rotate 90"),
        "img_bpp=" + i(24),
        "img_dpi_x=" + f(72.5),
        "img_dpi_y=" + f(96.5),
        "audio_resolution=" + i(16),
    };
    // The photo columns follow audio_resolution in the table, so they are appended last: 42
    // scanned cells plus 15 photo cells, 57 in all.
    row.insert(row.end(), photo.begin(), photo.end());
    return row;
}

// The 15 photo and img_parameters cells of a row that only the upsert has written.
const TStrings NoPhoto = {
    "photo_shutter_speed=NULL", "photo_fnumber=NULL",  "photo_focal_length_35mm=NULL",
    "photo_iso=NULL",           "photo_flash=NULL",    "photo_datetime_orig=NULL",
    "photo_camera=NULL",        "photo_gps_lat=NULL",  "photo_gps_lon=NULL",
    "photo_has_gps=NULL",       "photo_gps_alt=NULL",  "photo_has_alt=NULL",
    "photo_has_thumbnail=NULL", "img_parameters=NULL", "photo_manufacturer=NULL",
};

} // namespace

TEST_F(CacheDbRows, UpsertStoresEveryFieldInItsColumnAndUpdatesInPlace) {
    UpsertFile(FullMeta("/v/a.mkv", 1));
    UpsertFile(FullMeta("/v/other.mkv", 5));
    EXPECT_EQ(Row("/v/a.mkv"), ExpectedRow("i1", "/v/a.mkv", 1, NoPhoto));

    // What the plugin stores in the photo columns survives a re-scan by this tool.
    ASSERT_TRUE(
        Exec("UPDATE files SET photo_shutter_speed='1/250',photo_fnumber='2.8',"
             "photo_focal_length_35mm=35,photo_iso=400,photo_flash='No',photo_datetime_orig='2021',"
             "photo_camera='X100',photo_gps_lat=1.5,photo_gps_lon=2.5,photo_has_gps=1,photo_gps_alt=3.5,"
             "photo_has_alt=1,photo_has_thumbnail=0,img_parameters='q',photo_manufacturer='Fuji' "
             "WHERE path='/v/a.mkv'"));
    // A re-scan with k=2 must replace every scanned column, keep the photo values the UPDATE above
    // wrote, and keep id 1. The count of 2 below shows no second row was added.
    UpsertFile(FullMeta("/v/a.mkv", 2));
    const TStrings photo = {
        "photo_shutter_speed=t1/250",
        "photo_fnumber=t2.8",
        "photo_focal_length_35mm=i35",
        "photo_iso=i400",
        "photo_flash=tNo",
        "photo_datetime_orig=t2021",
        "photo_camera=tX100",
        "photo_gps_lat=f1.500000",
        "photo_gps_lon=f2.500000",
        "photo_has_gps=i1",
        "photo_gps_alt=f3.500000",
        "photo_has_alt=i1",
        "photo_has_thumbnail=i0",
        "img_parameters=tq",
        "photo_manufacturer=tFuji",
    };
    EXPECT_EQ(Row("/v/a.mkv"), ExpectedRow("i1", "/v/a.mkv", 2, photo));
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM files"), "2");
}

// Only Path is set, so every scanned field holds its default.
TEST_F(CacheDbRows, EmptyTextsAreStoredAsNullAndZerosAsNumbers) {
    TVideoMeta m;
    m.Path = "/v/zero.mkv";
    UpsertFile(m);
    TStrings row = Row("/v/zero.mkv");
    // 42 scanned columns plus the 15 photo columns.
    ASSERT_EQ(row.size(), 57u);
    const TStrings texts = {"container",      "vcodec",          "acodec",        "dar",
                            "album",          "title",           "performer",     "artist",
                            "track_number",   "audio_format",    "audio_br_mode", "audio_fmt_endianness",
                            "audio_fmt_sign", "audio_lang_code", "recorded_date", "audio_fmt_mode",
                            "img_orientation"};
    // Cells 2 to 41 run from hash to audio_resolution, skipping id, path and the photo columns.
    for (size_t c = 2; c < 42; ++c) {
        const std::string& cell = row[c];
        std::string name = cell.substr(0, cell.find('='));
        SCOPED_TRACE(name);
        bool isText = std::find(texts.begin(), texts.end(), name) != texts.end();
        if (isText)
            EXPECT_EQ(cell, name + "=NULL");
        else
            EXPECT_TRUE(cell == name + "=i0" || cell == name + "=f0.000000") << cell;
    }
}

// Only the drive letter is upper-cased on store and lookup. "d:" finds "D:", but "\\V\\" instead
// of "\\v\\" and a shortened extension do not match.
TEST_F(CacheDbRows, DriveLetterIsNormalisedTheRestComparedExactly) {
    UpsertFile(MakeMeta("d:\\v\\a.mkv"));
    EXPECT_EQ(Column("SELECT path FROM files"), TStrings{"D:\\v\\a.mkv"});
    EXPECT_TRUE(CacheHasPath("d:\\v\\a.mkv"));
    EXPECT_TRUE(CacheHasPath("D:\\v\\a.mkv"));
    EXPECT_FALSE(CacheHasPath("D:\\V\\a.mkv"));
    EXPECT_FALSE(CacheHasPath("D:\\v\\a.mk"));

    int64_t duration = 0;
    int32_t w = 0, h = 0, br = 0;
    EXPECT_TRUE(GetFileInfo("d:\\v\\a.mkv", duration, w, h, br));
    EXPECT_TRUE(DeleteCacheEntry("d:\\v\\a.mkv"));
    EXPECT_FALSE(CacheHasPath("D:\\v\\a.mkv"));
    // Deleting a path that was never stored still reports success. Compare the false result
    // without an open cache at the end of this file.
    EXPECT_TRUE(DeleteCacheEntry("/never/stored.mkv"));
}

// Quotes, LIKE wildcards, a newline, non-ASCII text, SQL text and a tab or backslash must all be
// stored verbatim.
TEST_F(CacheDbRows, AwkwardPathsAreStoredAndFoundExactly) {
    const TStrings paths = {
        "/v/it's \"quoted\".mkv", "/v/100% done.mkv",      "/v/a_b.mkv",
        "/v/line\nbreak.mkv",     "/v/Видео ü 日本 𝄞.mkv", "/v/x'); DROP TABLE files;--.mkv",
        "/v/tab\tand\\back.mkv",
    };
    for (const auto& p : paths)
        UpsertFile(MakeMeta(p));
    EXPECT_EQ(Sorted(GetAllPaths()), Sorted(paths));
    for (const auto& p : paths) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(CacheHasPath(p));
        int64_t duration = 0;
        int32_t w = 0, h = 0, br = 0;
        EXPECT_TRUE(GetFileInfo(p, duration, w, h, br));
        // 60000 is the duration MakeMeta sets.
        EXPECT_EQ(duration, 60000);
    }
    // Exact comparison: the wildcard characters of LIKE mean nothing here.
    EXPECT_FALSE(CacheHasPath("/v/100X done.mkv"));
    // Under LIKE, "_" would match the X.
    EXPECT_FALSE(CacheHasPath("/v/aXb.mkv"));
    // Only the case of the first Cyrillic letter differs, and the lookup must not fold it.
    EXPECT_FALSE(CacheHasPath("/v/видео ü 日本 𝄞.mkv"));

    for (const auto& p : paths)
        EXPECT_TRUE(DeleteCacheEntry(p)) << p;
    EXPECT_TRUE(GetAllPaths().empty());
}

// Both files start alike. single.db is filled with one upsert per entry and DbFile() with one
// batch, and the two tables are then compared cell by cell.
TEST_F(CacheDbRows, BatchStoresWhatSingleUpsertsStoreAndIsCommittedWhenItReturns) {
    TVideoMeta empty;
    empty.Path = "/v/empty.mkv";
    const std::vector<TVideoMeta> batch = {
        FullMeta("/v/b.mkv", 2),
        empty,                              // texts as NULL, numbers as 0
        FullMeta("/v/a.mkv", 3),            // stored before: updated in place
        MakeMeta("d:\\v\\c.mkv"),           // drive letter upper-cased
        FullMeta("/v/b.mkv", 4),            // twice in one batch: the later values win
        MakeMeta("/v/it's 100% \"q\".mkv"), // bound, never part of the statement
    };
    // The same start in two files: one row stored before, with photo values the plugin wrote.
    const auto start = [&](const std::string& file) {
        // Closes the tool's cache and reopens it on the given file, so the upserts below land
        // there.
        DbFinalize();
        ASSERT_TRUE(DbInit(file));
        UpsertFile(FullMeta("/v/a.mkv", 1));
        TSqliteDb db = Outside(file);
        ASSERT_EQ(db.Exec("UPDATE files SET photo_camera='X100',photo_iso=400 WHERE path='/v/a.mkv'"),
                  SQLITE_OK);
    };
    start(Dir.File("single.db"));
    for (const TVideoMeta& m : batch)
        UpsertFile(m);
    start(DbFile());
    // Counts each entry of the batch, including the second b.mkv, so it reports 6 although only
    // five rows result.
    EXPECT_EQ(UpsertFiles(batch), 6);
    // Read at once on a connection of its own: nothing waits for a later commit.
    const std::vector<TStrings> rows = Table(DbFile());
    EXPECT_EQ(rows, Table(Dir.File("single.db")));
    // Rows in id order: a (1), b (2), empty (3), c (4), the quoted path (5). The second b.mkv
    // updates row 2 instead of adding one.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0][0], "id=1");
    EXPECT_EQ(rows[0][1], "path=/v/a.mkv");
    // Index 48 is the seventh photo cell (42 + 6), the camera the plugin wrote before the batch.
    EXPECT_EQ(rows[0][48], "photo_camera=X100");
    EXPECT_EQ(rows[1][1], "path=/v/b.mkv");
    // 5000000000 + 4: the later FullMeta("/v/b.mkv", 4) won.
    EXPECT_EQ(rows[1][3], "size=5000000004");
    EXPECT_EQ(rows[3][1], "path=D:\\v\\c.mkv");
    // An empty batch stores nothing and reports 0.
    EXPECT_EQ(UpsertFiles({}), 0);
}

// RAISE(ABORT) undoes only the statement that fired it. RAISE(ROLLBACK) undoes the whole open
// transaction.
TEST_F(CacheDbRows, BatchLeavesOutARowItsStatementRefusesAndNothingWhenTheTransactionIsUndone) {
    ASSERT_TRUE(Exec("CREATE TRIGGER refuse BEFORE INSERT ON files WHEN NEW.path LIKE '%refused%' "
                     "BEGIN SELECT RAISE(ABORT,'refused'); END;"
                     "CREATE TRIGGER undo BEFORE INSERT ON files WHEN NEW.path LIKE '%undone%' "
                     "BEGIN SELECT RAISE(ROLLBACK,'undone'); END;"));
    // A single row refused: the others are stored and counted, as single upserts would store them.
    EXPECT_EQ(UpsertFiles({MakeMeta("/v/a.mkv"), MakeMeta("/v/refused.mkv"), MakeMeta("/v/b.mkv")}), 2);
    // A single upsert of a refused path stores nothing either.
    UpsertFile(MakeMeta("/v/refused too.mkv"));
    EXPECT_EQ(Sorted(Column("SELECT path FROM files")), (TStrings{"/v/a.mkv", "/v/b.mkv"}));
    // A row that undoes the transaction takes the rows before it along, and none after it is stored on
    // its own.
    EXPECT_EQ(UpsertFiles({MakeMeta("/v/c.mkv"), MakeMeta("/v/undone.mkv"), MakeMeta("/v/d.mkv")}), 0);
    // The rollback took c.mkv with it, and d.mkv was not stored afterwards.
    EXPECT_EQ(Sorted(Column("SELECT path FROM files")), (TStrings{"/v/a.mkv", "/v/b.mkv"}));
    // The kept connection is not left inside a transaction.
    EXPECT_EQ(UpsertFiles({MakeMeta("/v/e.mkv")}), 1);
    // a, b and e: the connection accepts a new batch after the rollback.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM files"), "3");
}

// Only direct entries count, so /Videos/Sub/b.mkv is left out for /Videos. A trailing slash
// changes nothing, ASCII case is folded, and "_" matches any one character, so /My_Dir also finds
// /MyXDir. /Videos2 is not inside /Videos.
TEST_F(CacheDbRows, FolderPathsAreTheDirectEntriesWithTheQuirksOfLike) {
    for (const char* p :
         {"/Videos/a.mkv", "/Videos/Sub/b.mkv", "/VIDEOS/c.mkv", "/MyXDir/d.mkv", "/My_Dir/e.mkv",
          "/Videos2/f.mkv", "/Фильмы/g.mkv", "/ФИЛЬМЫ/h.mkv", "/it's\nhere/i.mkv"})
        UpsertFile(MakeMeta(p));
    struct Case {
        const char* Folder;
        TStrings Paths;
    } cases[] = {
        {"/Videos", {"/VIDEOS/c.mkv", "/Videos/a.mkv"}},
        {"/Videos/", {"/VIDEOS/c.mkv", "/Videos/a.mkv"}},
        {"/videos/sub", {"/Videos/Sub/b.mkv"}},
        {"/My_Dir", {"/MyXDir/d.mkv", "/My_Dir/e.mkv"}},
        // LIKE ignores the case of ASCII letters only.
        {"/Фильмы", {"/Фильмы/g.mkv"}},
        {"/it's\nhere", {"/it's\nhere/i.mkv"}},
        {"/nowhere", {}},
    };
    // Expected lists are written sorted by bytes, where "/VIDEOS" comes before "/Videos" because
    // 'I' is below 'i'.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Folder);
        EXPECT_EQ(Sorted(GetFolderPaths(c.Folder)), c.Paths);
    }
}

// Each dimension is chosen on its own. /v/both.mkv keeps video width 1280, but its height of 0
// falls back to img_height 480. NULL numbers come back as 0.
TEST_F(CacheDbRows, FileInfoTakesVideoDimensionsElseImageDimensions) {
    ASSERT_TRUE(
        Exec("INSERT INTO files(path,duration_ms,width,height,vbitrate_kbps,img_width,img_height) VALUES"
             "('/img/null.jpg',NULL,NULL,NULL,NULL,800,600),"
             "('/img/zero.jpg',0,0,0,0,800,600),"
             "('/v/nobitrate.mkv',5000,1280,720,NULL,NULL,NULL),"
             "('/v/both.mkv',5000,1280,0,3000,640,480),"
             "('/a/none.mp3',9000,NULL,NULL,NULL,NULL,NULL)"));
    struct Case {
        const char* Path;
        bool Found;
        int64_t Duration;
        int32_t Width, Height, Bitrate;
    } cases[] = {
        {"/img/null.jpg", true, 0, 800, 600, 0},        {"/img/zero.jpg", true, 0, 800, 600, 0},
        {"/v/nobitrate.mkv", true, 5000, 1280, 720, 0}, {"/v/both.mkv", true, 5000, 1280, 480, 3000},
        {"/a/none.mp3", true, 9000, 0, 0, 0},           {"/not/stored", false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        // Outputs start at -1, so the expected zeros show that every output is written, even when
        // the path is not found.
        int64_t duration = -1;
        int32_t w = -1, h = -1, br = -1;
        EXPECT_EQ(GetFileInfo(c.Path, duration, w, h, br), c.Found);
        EXPECT_EQ(duration, c.Duration);
        EXPECT_EQ(w, c.Width);
        EXPECT_EQ(h, c.Height);
        EXPECT_EQ(br, c.Bitrate);
    }
}

// The base fixture never calls Init, so no cache is open.
TEST_F(TCacheDbTest, WithoutSetUpEveryRowOperationFailsAndNoFileAppears) {
    UpsertFile(MakeMeta("/v/a.mkv"));
    EXPECT_EQ(UpsertFiles({MakeMeta("/v/a.mkv")}), 0);
    EXPECT_FALSE(CacheHasPath("/v/a.mkv"));
    EXPECT_FALSE(DeleteCacheEntry("/v/a.mkv"));
    EXPECT_TRUE(GetAllPaths().empty());
    EXPECT_TRUE(GetFolderPaths("/v").empty());
    int64_t duration = -1;
    int32_t w = -1, h = -1, br = -1;
    EXPECT_FALSE(GetFileInfo("/v/a.mkv", duration, w, h, br));
    // The four outputs start at -1 and must add up to 0 after a failed lookup.
    EXPECT_EQ(duration + w + h + br, 0);
    EXPECT_FALSE(WriteDbOpens());
    EXPECT_EQ(ThreadReadDb(), nullptr);
    // No operation created a database file in the test folder.
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path()));
}
