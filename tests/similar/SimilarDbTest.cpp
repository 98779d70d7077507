// The similarity database on real SQLite files: schema, fingerprint rows, thumbnails, deletion,
// compacting, the closed state, and one connection used by many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <thread>
#include <tuple>

#include "db/Sqlite3.h"
#include "similar/SimilarDb.h"
#include "support/TempDir.h"
#include "support/TestHelpers.h"

using namespace qf;

namespace {

// Pixels run start, start+1, ... in row order, so Gray(4, 4, 1) holds 1..16.
TGrayImage Gray(int32_t w, int32_t h, double start) {
    TGrayImage g;
    g.Width = w;
    g.Height = h;
    for (int i = 0; i < w * h; ++i)
        g.Pixels.push_back(start + i);
    return g;
}

// Row i of the record gets hash index i, position 10*(i+1), hash hashBase+i and a 4x4 gray
// starting at i, so the tests can tell rows apart by their hashes.
TSimFpRecord Record(const std::string& path, const std::string& mode, int count, int64_t hashBase = 1000) {
    TSimFpRecord r;
    r.Path = path;
    r.IsImage = false;
    r.ThumbModeName = mode;
    r.Count = count;
    for (int i = 0; i < count; ++i) {
        r.HashIndex[i] = i;
        r.PosPct[i] = 10 * (i + 1);
        r.PHash[i] = hashBase + i;
        r.Gray[i] = Gray(4, 4, i);
    }
    r.CellSize = 160;
    r.GraySize = 4;
    r.DurationMs = 60000;
    r.Width = 1920;
    r.Height = 1080;
    return r;
}

// A second connection of the test's own, to look at the file from outside the module.
struct TPeek {
    TSqliteDb Db;
    explicit TPeek(const std::string& path) { Db.Open(path, SQLITE_OPEN_READWRITE); }
    std::string Text(const std::string& sql) {
        TSqliteStmt st;
        if (st.Prepare(Db, sql) != SQLITE_OK || st.Step() != SQLITE_ROW) return "<none>";
        return st.ColumnText(0);
    }
    int64_t Int(const std::string& sql) {
        TSqliteStmt st;
        if (st.Prepare(Db, sql) != SQLITE_OK || st.Step() != SQLITE_ROW) return -1;
        return st.ColumnInt64(0);
    }
};

// Every test starts on a new database file in a new temporary folder and closes the module in
// TearDown. Dir is declared before Path, so it exists when Path is initialized from it.
class SimilarDb : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SimDbInit(Path)); }
    void TearDown() override { SimDbClose(); }
    test::TTempDir Dir;
    const std::string Path = Dir.File("similar.db");
};

} // namespace

TEST_F(SimilarDb, SchemaAsTheSetUpScriptWritesIt) {
    TPeek peek(Path);
    // The SQL texts are compared exactly, spaces included, so any change to the creation script
    // shows up here.
    EXPECT_EQ(peek.Text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(
        peek.Text("SELECT sql FROM sqlite_master WHERE name='fingerprints'"),
        "CREATE TABLE fingerprints(  id         INTEGER PRIMARY KEY,  path       TEXT    NOT NULL,  is_image "
        "  "
        "INTEGER NOT NULL DEFAULT 0,  thumb_mode TEXT    NOT NULL,  hash_index INTEGER NOT NULL,  pos_pct    "
        "INTEGER NOT NULL,  phash      INTEGER NOT NULL,  gray_w     INTEGER NOT NULL,  gray_h     INTEGER "
        "NOT "
        "NULL,  gray_blob  BLOB    NOT NULL,  cell_size  INTEGER NOT NULL,  gray_size  INTEGER NOT NULL,  "
        "duration_ms INTEGER NOT NULL DEFAULT 0,  width      INTEGER NOT NULL DEFAULT 0,  height     INTEGER "
        "NOT NULL DEFAULT 0,  UNIQUE(path, thumb_mode, hash_index))");
    EXPECT_EQ(peek.Text("SELECT sql FROM sqlite_master WHERE name='idx_sfp_path'"),
              "CREATE INDEX idx_sfp_path ON fingerprints(path)");
    EXPECT_EQ(peek.Text("SELECT sql FROM sqlite_master WHERE name='thumbnails'"),
              "CREATE TABLE thumbnails(  path       TEXT PRIMARY KEY,  thumb_jpeg BLOB NOT NULL)");
    EXPECT_EQ(peek.Text("SELECT sql FROM sqlite_master WHERE name='fingerprint_sources'"),
              "CREATE TABLE fingerprint_sources(path TEXT PRIMARY KEY, size INTEGER NOT NULL, mtime INTEGER "
              "NOT NULL)");
}

// Init on another path while a database is open returns true but does not create that file, and
// later saves still reach the first file. A second close does no harm, and a path under a missing
// folder fails without making the folder.
TEST_F(SimilarDb, OpenStaysOpenAndAMissingFolderIsNotMade) {
    const std::string other = Dir.File("other.db");
    EXPECT_TRUE(SimDbInit(other));
    EXPECT_FALSE(std::filesystem::exists(other));
    ASSERT_TRUE(SaveFingerprint(Record("/a.mp4", "2x2", 1)));
    EXPECT_EQ(TPeek(Path).Int("SELECT COUNT(*) FROM fingerprints"), 1);

    SimDbClose();
    SimDbClose();
    EXPECT_FALSE(SimDbInit(Dir.File("no/such/folder/similar.db")));
    EXPECT_FALSE(std::filesystem::exists(Dir.File("no")));
}

// After close, each call that has work to do reports failure and clears its output. A record of
// zero rows still reports success, and the calls without a result do nothing.
TEST_F(SimilarDb, ClosedDatabaseDegradesQuietly) {
    SimDbClose();
    EXPECT_FALSE(SaveFingerprint(Record("/a.mp4", "2x2", 1)));
    EXPECT_TRUE(SaveFingerprint(Record("/a.mp4", "2x2", 0)));
    EXPECT_FALSE(HasFingerprint("/a.mp4", "2x2"));
    TSimFlatFpArr fps(3);
    EXPECT_FALSE(LoadAllFingerprints(fps));
    EXPECT_TRUE(fps.empty());
    TBytes jpeg{1, 2};
    EXPECT_FALSE(LoadThumbnail("/a.mp4", jpeg));
    EXPECT_TRUE(jpeg.empty());
    SaveThumbnail("/a.mp4", TBytes{1});
    DeleteSimilarEntries("/a.mp4");
    std::string err = "x";
    EXPECT_FALSE(CompactSimilarDb(err));
    EXPECT_EQ(err, "similar.db not open");
    // Nothing reached the file while it was closed.
    EXPECT_EQ(TPeek(Path).Int("SELECT COUNT(*) FROM fingerprints"), 0);
}

TEST_F(SimilarDb, RowsComeBackOrderedByPathThenHashIndex) {
    // Hash base -1 gives hashes -1, 0 and 1 for indexes 0..2. Index 0 is then overwritten, so
    // fps[4] (index 1) carries hash 0 and fps[3] the overwritten pattern.
    TSimFpRecord b = Record("/b.mp4", "startend2", 3, -1);
    b.PHash[0] = int64_t(0x8000000000000001ULL); // every bit survives the signed column
    b.Gray[1].Pixels[0] = 254.5;                 // stored rounded half to even
    b.DurationMs = 1234;
    ASSERT_TRUE(SaveFingerprint(b));
    ASSERT_TRUE(SaveFingerprint(Record("/a.mp4", "2x2", 1)));
    ASSERT_TRUE(SaveFingerprint(Record("/B.mp4", "2x2", 2)));

    TSimFlatFpArr fps;
    ASSERT_TRUE(LoadAllFingerprints(fps));
    ASSERT_EQ(fps.size(), 6u);
    // Paths sort by bytes, so "/B.mp4" comes before "/a.mp4" and "/b.mp4"; within a path the rows
    // follow hash index.
    const std::pair<const char*, int> order[] = {{"/B.mp4", 0}, {"/B.mp4", 1}, {"/a.mp4", 0},
                                                 {"/b.mp4", 0}, {"/b.mp4", 1}, {"/b.mp4", 2}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(fps[i].Path, order[i].first) << i;
        EXPECT_EQ(fps[i].HashIndex, order[i].second) << i;
    }
    const TSimFlatFp& r = fps[4];
    EXPECT_EQ(r.ThumbModeName, "startend2");
    EXPECT_EQ(r.PosPct, 20);
    EXPECT_EQ(r.PHash, 0);
    EXPECT_EQ(fps[3].PHash, int64_t(0x8000000000000001ULL));
    EXPECT_EQ(r.DurationMs, 1234);
    ASSERT_EQ(r.Gray.Width, 4);
    ASSERT_EQ(r.Gray.Height, 4);
    // 254.5 comes back as 254. Pixels[15] is 1 + 15 from Gray(4, 4, 1), untouched by the save.
    EXPECT_EQ(r.Gray.Pixels[0], 254);
    EXPECT_EQ(r.Gray.Pixels[15], 16);

    TPeek peek(Path);
    EXPECT_EQ(
        peek.Int("SELECT is_image+cell_size+gray_size+width+height FROM fingerprints WHERE path='/a.mp4'"),
        0 + 160 + 4 + 1920 + 1080);
    // The gray blob holds one byte per pixel, so a 4x4 image takes 16 bytes.
    EXPECT_EQ(peek.Int("SELECT length(gray_blob) FROM fingerprints WHERE path='/a.mp4'"), 16);
}

TEST_F(SimilarDb, StoredGrayBlobsOfTheWrongLength) {
    {
        TPeek peek(Path);
        // Written past the module: a 10-byte blob for 4x4 pixels, a 3-byte blob for 2x1, and a
        // width of -3.
        ASSERT_EQ(
            peek.Db.Exec(
                "INSERT INTO fingerprints(path,thumb_mode,hash_index,pos_pct,phash,gray_w,gray_h,"
                "gray_blob,cell_size,gray_size) VALUES('/short','2x2',0,16,5,4,4,x'0102030405060708090A',"
                "160,4),('/long','2x2',0,16,5,2,1,x'0A0B0C',160,4),('/none','2x2',0,16,5,-3,2,x'01',"
                "160,4)"),
            SQLITE_OK);
    }
    TSimFlatFpArr fps;
    ASSERT_TRUE(LoadAllFingerprints(fps));
    ASSERT_EQ(fps.size(), 3u);
    EXPECT_EQ(fps[0].Path, "/long");
    // The longer blob is cut to its w*h = 2 pixels, 0x0A and 0x0B.
    EXPECT_EQ(fps[0].Gray.Pixels, (std::vector<double>{10, 11}));
    EXPECT_EQ(fps[1].Path, "/none");
    EXPECT_TRUE(GrayIntact(fps[1].Gray));
    EXPECT_EQ(fps[2].Path, "/short");
    // The shorter blob is padded with zeros up to 16 pixels after its ten stored bytes.
    ASSERT_EQ(fps[2].Gray.Pixels.size(), 16u);
    EXPECT_EQ(fps[2].Gray.Pixels[9], 10);
    EXPECT_EQ(fps[2].Gray.Pixels[10], 0);
    EXPECT_EQ(fps[2].Gray.Pixels[15], 0);
}

TEST_F(SimilarDb, SavingAgainReplacesOnlyTheSameModeAndIndex) {
    ASSERT_TRUE(SaveFingerprint(Record("/v.mp4", "startend2", 4, 100)));
    ASSERT_TRUE(SaveFingerprint(Record("/v.mp4", "2x2", 1, 500)));
    ASSERT_TRUE(SaveFingerprint(Record("/v.mp4", "startend2", 2, 900)));
    TSimFlatFpArr fps;
    ASSERT_TRUE(LoadAllFingerprints(fps));
    std::map<std::pair<std::string, int>, int64_t> rows;
    for (const auto& f : fps)
        rows[{f.ThumbModeName, f.HashIndex}] = f.PHash;
    // The two-row save replaces indexes 0 and 1 of startend2 only. Indexes 2 and 3 of the four-row
    // save and the 2x2 row stay, which makes 5 rows.
    EXPECT_EQ(rows.size(), 5u);
    EXPECT_EQ((rows[{"startend2", 0}]), 900);
    EXPECT_EQ((rows[{"startend2", 1}]), 901);
    EXPECT_EQ((rows[{"startend2", 2}]), 102); // from the earlier build
    EXPECT_EQ((rows[{"startend2", 3}]), 103);
    EXPECT_EQ((rows[{"2x2", 0}]), 500);
}

TEST_F(SimilarDb, RowWithoutGrayImageIsRefusedTheOthersStay) {
    ASSERT_TRUE(SaveFingerprint(Record("/v.mp4", "startend2", 4, 100)));
    TSimFpRecord again = Record("/v.mp4", "startend2", 4, 700);
    // Index 1 gets an empty gray image: that row is skipped, the save still reports success, and
    // indexes 0, 2 and 3 take hashes 700, 702 and 703.
    again.Gray[1] = TGrayImage();
    EXPECT_TRUE(SaveFingerprint(again));
    TSimFlatFpArr fps;
    ASSERT_TRUE(LoadAllFingerprints(fps));
    ASSERT_EQ(fps.size(), 4u);
    EXPECT_EQ(fps[0].PHash, 700);
    EXPECT_EQ(fps[1].PHash, 101); // the stored row of that index stays as it was
    EXPECT_EQ(fps[2].PHash, 702);
    EXPECT_EQ(fps[3].PHash, 703);

    // A record of zero rows reports success yet stores nothing.
    EXPECT_TRUE(SaveFingerprint(Record("/empty.mp4", "2x2", 0)));
    EXPECT_FALSE(HasFingerprint("/empty.mp4", "2x2"));
}

TEST_F(SimilarDb, CommitThatFailsIsNoSuccess) {
    // A trigger of the file's own takes back the whole transaction of one file, so its COMMIT finds none.
    ASSERT_EQ(
        TPeek(Path).Db.Exec("CREATE TRIGGER refuse AFTER INSERT ON fingerprints WHEN NEW.path='/refused' "
                            "BEGIN SELECT RAISE(ROLLBACK, 'refused'); END"),
        SQLITE_OK);
    TSimDbError err;
    const TBytes jpeg = {0xFF, 0xD8, 7};
    EXPECT_FALSE(SaveFingerprint(Record("/refused", "2x2", 1), &err, &jpeg));
    // A rolled-back commit is not reported as busy, and the trigger's message reaches err.Text.
    EXPECT_FALSE(err.Busy);
    EXPECT_NE(err.Text.find("refused"), std::string::npos) << err.Text;
    EXPECT_FALSE(HasFingerprint("/refused", "2x2"));
    // The thumbnail went with the rows it belongs to.
    TBytes stored;
    EXPECT_FALSE(LoadThumbnail("/refused", stored));
    // The connection is left without a transaction: the next file is committed for everyone to see.
    EXPECT_TRUE(SaveFingerprint(Record("/next", "2x2", 2), &err, &jpeg));
    EXPECT_EQ(TPeek(Path).Int("SELECT COUNT(*) FROM fingerprints WHERE path='/next'"), 2);
    EXPECT_TRUE(LoadThumbnail("/next", stored));
    EXPECT_EQ(stored, jpeg);
}

// The size and time of the file a fingerprint was made of are stored with it. Stored for content the file no
// longer holds, every earlier row (of any index and mode) and the thumbnail go in the same transaction.
TEST_F(SimilarDb, AFileSourceIsStoredWithItsRowsAndNewContentLeavesNothingOfTheEarlier) {
    // Sources are plain pairs of numbers compared with ==; the two differ only in their second
    // field.
    const TFpSource first{1000, 1700000000123456789}, second{1000, 1700000002000000000};
    const TBytes firstJpeg{0xFF, 0xD8, 1}, secondJpeg{0xFF, 0xD8, 2};
    TFpSource source;
    EXPECT_FALSE(LoadFileSource("/v.mp4", source));
    ASSERT_TRUE(SaveFingerprint(Record("/v.mp4", "startend2", 4, 100), nullptr, &firstJpeg, &first));
    ASSERT_TRUE(SaveFingerprint(Record("/v.mp4", "2x2", 1, 500), nullptr, nullptr, &first));
    ASSERT_TRUE(SaveFingerprint(Record("/w.mp4", "2x2", 1, 600), nullptr, nullptr, &first));
    ASSERT_TRUE(LoadFileSource("/v.mp4", source));
    EXPECT_EQ(source, first);

    // Refused by a trigger of the file's own: nothing of the earlier content is lost either.
    TPeek peek(Path);
    // RAISE(ABORT) fails only the statement that stores the source. The save, run with its last
    // argument true, must still undo the whole file, including the removal of the earlier rows:
    // all 5 of them (4 startend2, 1 2x2) are still there.
    ASSERT_EQ(peek.Db.Exec("CREATE TRIGGER refuse AFTER INSERT ON fingerprint_sources WHEN NEW.size=7 "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
              SQLITE_OK);
    const TFpSource refused{7, 1};
    EXPECT_FALSE(
        SaveFingerprint(Record("/v.mp4", "startend2", 1, 900), nullptr, &secondJpeg, &refused, true));
    EXPECT_EQ(peek.Int("SELECT COUNT(*) FROM fingerprints WHERE path='/v.mp4'"), 5);
    TBytes jpeg;
    ASSERT_TRUE(LoadThumbnail("/v.mp4", jpeg));
    EXPECT_EQ(jpeg, firstJpeg);
    ASSERT_TRUE(LoadFileSource("/v.mp4", source));
    EXPECT_EQ(source, first);

    // Two rows, the second refused for its empty gray image: one row is left, of the new content.
    TSimFpRecord again = Record("/v.mp4", "startend2", 2, 900);
    again.Gray[1] = TGrayImage();
    // With the last argument true, every earlier row of /v goes, in both modes. Row 1 is refused
    // for its empty gray, so only index 0 with hash 900 is left, and /w.mp4 is untouched.
    ASSERT_TRUE(SaveFingerprint(again, nullptr, &secondJpeg, &second, true));
    TSimFlatFpArr fps;
    ASSERT_TRUE(LoadAllFingerprints(fps));
    std::map<std::tuple<std::string, std::string, int>, int64_t> rows;
    for (const auto& f : fps)
        rows[{f.Path, f.ThumbModeName, f.HashIndex}] = f.PHash;
    EXPECT_EQ(rows, (std::map<std::tuple<std::string, std::string, int>, int64_t>{
                        {{"/v.mp4", "startend2", 0}, 900}, {{"/w.mp4", "2x2", 0}, 600}}));
    ASSERT_TRUE(LoadThumbnail("/v.mp4", jpeg));
    EXPECT_EQ(jpeg, secondJpeg);
    ASSERT_TRUE(LoadFileSource("/v.mp4", source));
    EXPECT_EQ(source, second);
    // New content without a thumbnail keeps none of the earlier one.
    ASSERT_TRUE(SaveFingerprint(Record("/v.mp4", "2x2", 1, 700), nullptr, nullptr, &first, true));
    EXPECT_FALSE(LoadThumbnail("/v.mp4", jpeg));
    EXPECT_FALSE(HasFingerprint("/v.mp4", "startend2"));

    // Deleting a path takes its stored source with it and leaves other paths' sources alone.
    DeleteSimilarEntries("/v.mp4");
    EXPECT_FALSE(LoadFileSource("/v.mp4", source));
    ASSERT_TRUE(LoadFileSource("/w.mp4", source));
    EXPECT_EQ(source, first);
}

// A file made before sources were kept gets the table at its next open; its rows read as before, and a
// source is added beside rows that have none.
TEST_F(SimilarDb, ADatabaseMadeBeforeSourcesWereKeptIsReadAndFilledIn) {
    ASSERT_TRUE(SaveFingerprint(Record("/old.mp4", "2x2", 1, 100)));
    SimDbClose();
    // The table is dropped from outside while the module is closed, so the next init has to create
    // it again.
    ASSERT_EQ(TPeek(Path).Db.Exec("DROP TABLE fingerprint_sources"), SQLITE_OK);
    ASSERT_TRUE(SimDbInit(Path));
    std::string err;
    EXPECT_TRUE(SimDbWritable(err)) << err;
    EXPECT_TRUE(HasFingerprint("/old.mp4", "2x2"));
    TFpSource source;
    EXPECT_FALSE(LoadFileSource("/old.mp4", source));

    const TFpSource now{42, 1700000000000000001}, later{43, 1700000000000000002};
    // AddFileSource succeeds only when the path has rows and no source yet: a second source is
    // refused and the first stays.
    EXPECT_TRUE(AddFileSource("/old.mp4", now));
    // Only where none is stored, and only beside rows.
    EXPECT_FALSE(AddFileSource("/old.mp4", later));
    EXPECT_FALSE(AddFileSource("/none.mp4", later));
    ASSERT_TRUE(LoadFileSource("/old.mp4", source));
    EXPECT_EQ(source, now);
    EXPECT_FALSE(LoadFileSource("/none.mp4", source));
}

TEST_F(SimilarDb, HasFingerprintMatchesExactTexts) {
    // Path and mode match byte for byte: case, a doubled slash, another mode and an empty mode all
    // miss.
    ASSERT_TRUE(SaveFingerprint(Record("/Media/v.mp4", "2x2", 1)));
    EXPECT_TRUE(HasFingerprint("/Media/v.mp4", "2x2"));
    EXPECT_FALSE(HasFingerprint("/media/v.mp4", "2x2"));
    EXPECT_FALSE(HasFingerprint("/Media//v.mp4", "2x2"));
    EXPECT_FALSE(HasFingerprint("/Media/v.mp4", "3x3"));
    EXPECT_FALSE(HasFingerprint("/Media/v.mp4", ""));
    // A quote in a path is data, not SQL.
    ASSERT_TRUE(SaveFingerprint(Record("/it's \"x\".mp4", "2x2", 1)));
    EXPECT_TRUE(HasFingerprint("/it's \"x\".mp4", "2x2"));
}

TEST_F(SimilarDb, Thumbnails) {
    TBytes jpeg{9};
    // Loading a missing thumbnail reports false and clears the output.
    EXPECT_FALSE(LoadThumbnail("/v.mp4", jpeg));
    EXPECT_TRUE(jpeg.empty());
    SaveThumbnail("/v.mp4", TBytes{0xFF, 0xD8, 1, 2});
    ASSERT_TRUE(LoadThumbnail("/v.mp4", jpeg));
    EXPECT_EQ(jpeg, (TBytes{0xFF, 0xD8, 1, 2}));
    // Saving an empty JPEG leaves the stored one as it was (still 4 bytes); a non-empty one
    // replaces it.
    SaveThumbnail("/v.mp4", TBytes{});
    ASSERT_TRUE(LoadThumbnail("/v.mp4", jpeg));
    EXPECT_EQ(jpeg.size(), 4u);
    SaveThumbnail("/v.mp4", TBytes{7});
    ASSERT_TRUE(LoadThumbnail("/v.mp4", jpeg));
    EXPECT_EQ(jpeg, TBytes{7});
}

TEST_F(SimilarDb, DeleteRemovesOneFileFromBothTables) {
    ASSERT_TRUE(SaveFingerprint(Record("/a.mp4", "startend2", 4)));
    ASSERT_TRUE(SaveFingerprint(Record("/a.mp4", "2x2", 1)));
    ASSERT_TRUE(SaveFingerprint(Record("/b.mp4", "2x2", 1)));
    SaveThumbnail("/a.mp4", TBytes{1});
    SaveThumbnail("/b.mp4", TBytes{2});
    // One delete removes /a.mp4's rows in both modes and its thumbnail; a path with no entries is
    // simply nothing to do.
    DeleteSimilarEntries("/a.mp4");
    DeleteSimilarEntries("/nothing.mp4");
    TSimFlatFpArr fps;
    ASSERT_TRUE(LoadAllFingerprints(fps));
    ASSERT_EQ(fps.size(), 1u);
    EXPECT_EQ(fps[0].Path, "/b.mp4");
    TBytes jpeg;
    EXPECT_FALSE(LoadThumbnail("/a.mp4", jpeg));
    EXPECT_TRUE(LoadThumbnail("/b.mp4", jpeg));
}

TEST_F(SimilarDb, CompactShrinksTheFileAtOnce) {
    const auto fileSize = [this] { return std::filesystem::file_size(Path); };
    // 500 files of 4 rows with 64x64 gray blobs make 8 192 000 bytes of gray data.
    for (int i = 0; i < 500; ++i) {
        TSimFpRecord r = Record("/f" + std::to_string(i), "2x2", 4);
        for (int k = 0; k < 4; ++k)
            r.Gray[k] = Gray(64, 64, k);
        ASSERT_TRUE(SaveFingerprint(r));
    }
    // The TRUNCATE checkpoint moves the WAL contents into the main file, so file_size measures the
    // data.
    ASSERT_EQ(TPeek(Path).Db.Exec("PRAGMA wal_checkpoint(TRUNCATE);"), SQLITE_OK);
    const auto full = fileSize();
    ASSERT_GT(full, 8000000u);
    for (int i = 0; i < 500; ++i)
        DeleteSimilarEntries("/f" + std::to_string(i));

    // Another connection reading keeps the compacted pages from the file: no success then.
    {
        // The statement is stepped once and never reset, so this connection holds a read open
        // until the block ends and st goes out of scope.
        TPeek reader(Path);
        TSqliteStmt st;
        ASSERT_EQ(st.Prepare(reader.Db, "SELECT path FROM thumbnails UNION ALL SELECT 1"), SQLITE_OK);
        ASSERT_EQ(st.Step(), SQLITE_ROW);
        std::string err;
        EXPECT_FALSE(CompactSimilarDb(err));
        EXPECT_EQ(err, "similar.db checkpoint failed (in use?)");
    }
    std::string err = "x";
    // With the reader gone, compacting succeeds: it clears err, shrinks the file below a twentieth
    // of its full size and truncates the WAL to 0 bytes.
    EXPECT_TRUE(CompactSimilarDb(err));
    EXPECT_EQ(err, "");
    EXPECT_LT(fileSize(), full / 20);
    EXPECT_EQ(std::filesystem::file_size(Path + "-wal"), 0u);
}

TEST(SimilarDbRefused, VacuumOfAFileThatIsNoDatabase) {
    test::TTempDir dir;
    // 8192 bytes of 'x' are not a SQLite file. Vacuum, save and load all fail, and the file's
    // bytes stay unchanged.
    const std::string path = dir.Write("similar.db", std::string(8192, 'x'));
    // The open itself succeeds; the engine finds out on first use.
    ASSERT_TRUE(SimDbInit(path));
    std::string err;
    EXPECT_FALSE(CompactSimilarDb(err));
    EXPECT_EQ(err, "VACUUM failed");
    EXPECT_FALSE(SaveFingerprint(Record("/a", "2x2", 1)));
    TSimFlatFpArr fps;
    EXPECT_FALSE(LoadAllFingerprints(fps));
    SimDbClose();
    EXPECT_EQ(test::ReadWholeFile(path), std::string(8192, 'x'));
}

// Four writers share the module's one connection while a reader loads everything again and again.
// Every file is written with exactly Rows rows, so a loaded file with any other count would mean
// part of a save was visible.
TEST_F(SimilarDb, ThreadsShareTheConnectionWithoutSeeingHalfAFile) {
    constexpr int Writers = 4, FilesEach = 40, Rows = 4;
    std::atomic<bool> done{false};
    std::atomic<int> partial{0}, loads{0}, failedSaves{0};
    std::thread reader([&] {
        while (!done) {
            TSimFlatFpArr fps;
            // A failed load just retries; only successful loads count, and at least one must
            // happen.
            if (!LoadAllFingerprints(fps)) continue;
            ++loads;
            std::map<std::string, int> perFile;
            for (const auto& f : fps)
                ++perFile[f.Path];
            for (const auto& [path, n] : perFile)
                if (n != Rows) ++partial;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < Writers; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < FilesEach; ++i) {
                const std::string path = "/w" + std::to_string(w) + "/f" + std::to_string(i);
                if (!SaveFingerprint(Record(path, "startend2", Rows))) ++failedSaves;
                SaveThumbnail(path, TBytes{uint8_t(w), uint8_t(i)});
                TBytes jpeg;
                if (!HasFingerprint(path, "startend2") || !LoadThumbnail(path, jpeg)) ++failedSaves;
                // A throw-away file that others may see for a moment.
                SaveFingerprint(Record(path + ".tmp", "startend2", Rows));
                DeleteSimilarEntries(path + ".tmp");
            }
        });
    for (auto& t : writers)
        t.join();
    done = true;
    reader.join();
    EXPECT_EQ(failedSaves, 0);
    EXPECT_EQ(partial, 0);
    EXPECT_GT(loads, 0);
    TSimFlatFpArr fps;
    ASSERT_TRUE(LoadAllFingerprints(fps));
    // At the end: 4 writers x 40 files x 4 rows = 640 rows, and one thumbnail per file, 160. The
    // .tmp files are all deleted.
    EXPECT_EQ(fps.size(), size_t(Writers * FilesEach * Rows));
    EXPECT_EQ(TPeek(Path).Int("SELECT COUNT(*) FROM thumbnails"), Writers * FilesEach);
}

TEST_F(SimilarDb, ALoadInPiecesGivesTheWholeTableInOrderAndLetsOtherThreadsIn) {
    // Files of one to five rows, some in two modes, written in no particular order; "/f10" sorts before
    // "/f2" in binary order.
    std::vector<std::pair<std::string, int>> files;
    // 30 files /f0../f29 with 1 + i % 5 rows each make 30 + 6*10 = 90 rows. The 12 files with 2 or
    // 4 rows (i % 5 of 1 or 3) add one 2x2 row each, for 102.
    for (int i = 29; i >= 0; --i)
        files.emplace_back("/f" + std::to_string(i), 1 + i % 5);
    for (const auto& [path, rows] : files) {
        ASSERT_TRUE(SaveFingerprint(Record(path, "startend2", rows)));
        if (rows % 2 == 0) {
            ASSERT_TRUE(SaveFingerprint(Record(path, "2x2", 1, 7)));
        }
    }
    // Path, hash index, then mode name.
    auto key = [](const TSimFlatFp& f) { return std::make_tuple(f.Path, f.HashIndex, f.ThumbModeName); };
    TSimFlatFpArr whole;
    // A piece size of 1 000 000 rows takes the whole table in one piece, with an empty callback.
    ASSERT_TRUE(detail::LoadAllFingerprintsInPieces(whole, 1000000, {}));
    ASSERT_EQ(whole.size(), size_t(90 + 12));
    for (size_t i = 1; i < whole.size(); ++i)
        EXPECT_LT(key(whole[i - 1]), key(whole[i])) << i;

    // pieces counts the callback calls between pieces. With 30 files there are at most 29, and a
    // piece size of 1 ends a piece at every file.
    for (size_t pieceRows : {1, 3, 7, 64}) {
        SCOPED_TRACE(pieceRows);
        int pieces = 0;
        TSimFlatFpArr fps;
        ASSERT_TRUE(detail::LoadAllFingerprintsInPieces(fps, pieceRows, [&] {
            ++pieces;
            // Between pieces another thread gets the connection at once.
            auto other = std::async(std::launch::async, [] { return HasFingerprint("/f3", "startend2"); });
            ASSERT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready);
            EXPECT_TRUE(other.get());
        }));
        ASSERT_EQ(fps.size(), whole.size());
        for (size_t i = 0; i < fps.size(); ++i) {
            EXPECT_EQ(key(fps[i]), key(whole[i])) << i;
            EXPECT_EQ(fps[i].PHash, whole[i].PHash) << i;
            EXPECT_EQ(fps[i].Gray.Pixels, whole[i].Gray.Pixels) << i;
        }
        // A piece ends only at the end of a file.
        EXPECT_LE(pieces, 29);
        EXPECT_GE(pieces, pieceRows == 1 ? 29 : 1);
    }
}

TEST_F(SimilarDb, AReadAskedForDuringAPieceOfTheLoadComesBeforeTheNextPiece) {
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(SaveFingerprint(Record("/p" + std::to_string(i), "startend2", 4)));
    SaveThumbnail("/p5", TBytes{1, 2, 3});
    // Each piece, under the lock, has a window read arrive and wait; the loader takes the lock again at once
    // after the piece, yet the read must be done when the next piece starts.
    std::vector<std::future<bool>> reads;
    int pieces = 0;
    TSimFlatFpArr fps;
    // The fourth argument runs during each piece while the lock is held. It starts a thumbnail
    // read on another thread and waits until exactly one thread waits for the lock. At the next
    // call that read must be done, so the loader lets the waiting read in before taking the next
    // piece.
    ASSERT_TRUE(detail::LoadAllFingerprintsInPieces(fps, 4, {}, [&] {
        ++pieces;
        if (!reads.empty()) {
            ASSERT_EQ(reads.back().wait_for(std::chrono::seconds(60)), std::future_status::ready)
                << "the read still waits at piece " << pieces;
            EXPECT_TRUE(reads.back().get());
        }
        reads.push_back(std::async(std::launch::async, [] {
            TBytes jpeg;
            return LoadThumbnail("/p5", jpeg) && jpeg == TBytes{1, 2, 3};
        }));
        ASSERT_TRUE(test::WaitUntil([] { return detail::SimLockWaiting() == 1; }));
    }));
    // 8 files of 4 rows in pieces of 4 rows give 8 pieces and 32 rows.
    EXPECT_EQ(pieces, 8);
    EXPECT_EQ(fps.size(), 32u);
    ASSERT_EQ(reads.back().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(reads.back().get());
}

TEST_F(SimilarDb, FilesChangedBetweenPiecesAreSeenWholeOrNotAtAll) {
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(SaveFingerprint(Record("/m" + std::to_string(i), "startend2", 4)));
    int step = 0;
    TSimFlatFpArr fps;
    ASSERT_TRUE(detail::LoadAllFingerprintsInPieces(fps, 4, [&] {
        // After "/m0": a file already loaded goes, one ahead is replaced by fewer rows, one ahead is added.
        if (step++ != 0) return;
        DeleteSimilarEntries("/m0");
        DeleteSimilarEntries("/m3");
        ASSERT_TRUE(SaveFingerprint(Record("/m3", "startend2", 2, 5000)));
        ASSERT_TRUE(SaveFingerprint(Record("/m9", "startend2", 3)));
    }));
    std::map<std::string, int> rows;
    for (const TSimFlatFp& f : fps)
        ++rows[f.Path];
    // /m0 was loaded before its delete and keeps its 4 rows. /m3, replaced before it was reached,
    // comes back with 2 rows, and /m9, added ahead, comes back with 3.
    EXPECT_EQ(rows, (std::map<std::string, int>{
                        {"/m0", 4}, {"/m1", 4}, {"/m2", 4}, {"/m3", 2}, {"/m4", 4}, {"/m5", 4}, {"/m9", 3}}));
}
