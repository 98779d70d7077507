// The Overview page on a real cache database: its controls, the summary and the three statistics pages.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <filesystem>

#include "UiTestUtil.h"
#include "db/CacheDb.h"
#include "db/CacheDbInternal.h"
#include "db/Sqlite3.h"
#include "platform/Platform.h"
#include "ui/DisplayFormat.h"
#include "ui/ToolMain.h"

using namespace qf;
using namespace qf::test;

namespace {

using TLines = std::vector<std::string>;

// Every video is 1920x1080; the remaining fields come from the arguments, with ScannedAt set later
// by the caller.
TVideoMeta Video(const std::string& path, const char* container, const char* vcodec, const char* acodec,
                 const char* lang, int64_t durationMs, int64_t size, int64_t hash) {
    TVideoMeta m;
    m.Path = path;
    m.Width = 1920;
    m.Height = 1080;
    m.Container = container;
    m.VCodec = vcodec;
    m.ACodec = acodec;
    m.AudioLangCode = lang;
    m.DurationMs = durationMs;
    m.Size = size;
    m.Hash = hash;
    return m;
}

// Fills only the image fields at 640x480, leaving the video width and height unset.
TVideoMeta Image(const std::string& path, const char* orientation, int32_t bpp, int64_t size) {
    TVideoMeta m;
    m.Path = path;
    m.ImgWidth = 640;
    m.ImgHeight = 480;
    m.ImgOrientation = orientation;
    m.ImgBpp = bpp;
    m.Size = size;
    return m;
}

class OverviewPage : public TWindowTest {
protected:
    // Same order as in the maintenance tests: ini, SQLite library, then the cache at DbFile().
    void SetUp() override {
        TWindowTest::SetUp();
        WriteIni();
        ASSERT_TRUE(LoadSqlite3());
        ASSERT_TRUE(DbInit(DbFile()));
    }
    // Seven files: three videos (two with the same content key), a song and three images, scanned 200 and
    // 150 seconds before the window's "now" (a known one: the machine may have been up for less).
    void AddKnownCache() {
        // The values are milliseconds: scans 200000 and 150000 ms back are 200 s and 150 s, which
        // show as 3 and 2 minutes because partial minutes are dropped.
        const int64_t now = 10'000'000'000LL;
        // Replaces the window's clock with a fixed value, so the ages shown do not depend on the
        // machine's uptime.
        Now = [] { return uint64_t{10'000'000'000ULL}; };
        std::vector<TVideoMeta> rows = {
            Video("/m/v/one.mkv", "Matroska", "HEVC", "AAC", "de", 7325000, 4294967296, 111),
            Video("/m/v/two.mp4", "MPEG-4", "AVC", "AAC", "en", 61000, 1536, 111),
            Video("/m/v/three.mp4", "MPEG-4", "AVC", "AAC", "de", 3600000000, 1048576, 222),
            Image("/m/i/photo.jpg", "Normal", 8, 2000000),
            Image("/m/i/shot.png", "Rotate 90 CW", 16, 300),
            Image("/m/i/scan.jpg", "Normal", 8, 0),
        };
        // The song has a container, an audio codec and a duration, but no video or image fields.
        TVideoMeta song;
        song.Path = "/m/a/song.mp3";
        song.Container = "MPEG Audio";
        song.ACodec = "MPEG Audio";
        song.DurationMs = 185000;
        song.Size = 5000000;
        rows.push_back(song);
        for (size_t i = 0; i < rows.size(); ++i) {
            // Only the first row, one.mkv, is the oldest scan; all others share the newer time.
            rows[i].ScannedAt = i == 0 ? now - 200000 : now - 150000;
            UpsertFile(rows[i]);
        }
    }
};

} // namespace

TEST_F(OverviewPage, HasItsButtonsMemosAndStatisticsPages) {
    TMainForm* form = Open();
    // Checks that each of the four buttons is on the Overview tab with the given object name and
    // caption.
    ExpectButtons(*form, form->TabOverview,
                  {
                      {form->BtnRefresh, "BtnRefresh", "Refresh", 130},
                      {form->BtnCleanup, "BtnCleanup", "Cleanup (remove orphans)", 200},
                      {form->BtnCompact, "BtnCompact", "Compact", 120},
                      {form->BtnClearDb, "BtnClearDb", "Clear database…", 150},
                  });
    // Only the Clear button has red text.
    EXPECT_EQ(form->BtnClearDb->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
    EXPECT_NE(form->BtnRefresh->palette().color(QPalette::ButtonText), QColor(255, 0, 0));

    // Three statistics tabs, each holding its own memo.
    ASSERT_EQ(form->StatsPages->count(), 3);
    const char* captions[] = {"Video", "Audio", "Image"};
    QPlainTextEdit* memos[] = {form->MemoStatsVideo, form->MemoStatsAudio, form->MemoStatsImage};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(form->StatsPages->tabText(i).toStdString(), captions[i]);
        EXPECT_TRUE(form->StatsPages->widget(i)->isAncestorOf(memos[i]));
    }
    for (QPlainTextEdit* memo :
         {form->MemoSummary, form->MemoStatsVideo, form->MemoStatsAudio, form->MemoStatsImage}) {
        SCOPED_TRACE(memo->objectName().toStdString());
        EXPECT_TRUE(memo->isReadOnly());
        // The font the page asks for: a fixed-pitch one, whatever fonts the machine has to offer for it.
        EXPECT_EQ(memo->font().family(), QStringLiteral("Courier New"));
        EXPECT_EQ(memo->font().pointSize(), 9);
        EXPECT_TRUE(memo->font().fixedPitch());
        EXPECT_EQ(memo->font().styleHint(), QFont::TypeWriter);
        EXPECT_EQ(memo->palette().color(QPalette::Base), QColor(0xF8, 0xF8, 0xF8));
    }
    // The summary has no vertical scroll bar, so all its lines must fit, as checked by a later
    // test; the video statistics always show one.
    EXPECT_EQ(form->MemoSummary->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(form->MemoStatsVideo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(OverviewPage, AnEmptyCache) {
    TMainForm* form = Open();
    // The DB size line uses the size of the file on disk with the same formatter, because the byte
    // count depends on SQLite.
    const std::string size = FormatSize(StatFile(DbFile()).Size);
    // An empty cache shows 8 lines with no scan-age lines, and all three statistics memos are
    // empty.
    EXPECT_EQ(MemoLines(form->MemoSummary),
              (TLines{"=== Quillfin Cache Statistics ===", "", "Total entries:      0",
                      "Video files:        0", "Audio files:        0", "Image files:        0",
                      "DB size:            " + size, "Hash duplicates:    0"}));
    EXPECT_TRUE(MemoLines(form->MemoStatsVideo).empty());
    EXPECT_TRUE(MemoLines(form->MemoStatsAudio).empty());
    EXPECT_TRUE(MemoLines(form->MemoStatsImage).empty());
}

TEST_F(OverviewPage, AKnownCacheLineByLine) {
    AddKnownCache();
    TMainForm* form = Open();
    const std::string size = FormatSize(StatFile(DbFile()).Size);
    // Ten lines; one.mkv and two.mp4 share hash 111, which gives 1 duplicate, while the images,
    // whose hash is left at the default, add none.
    EXPECT_EQ(MemoLines(form->MemoSummary),
              (TLines{"=== Quillfin Cache Statistics ===", "", "Total entries:      7",
                      "Video files:        3", "Audio files:        1", "Image files:        3",
                      "DB size:            " + size, "Oldest scan:        3 min. ago",
                      "Newest scan:        2 min. ago", "Hash duplicates:    1"}));
    // Shares are of the 3 videos (2 of 3 is 66.7 %); 3600000000 ms is 1000 hours, which widens the
    // time field; the duration lists include the song; 4294967296 bytes shows as 4.00 GB, and
    // 5000000 as 4.8 MB; photo.jpg is absent even though it is larger than three.mp4.
    EXPECT_EQ(MemoLines(form->MemoStatsVideo),
              (TLines{"--- Containers (Top 15) ---",        "  MPEG-4              2  ( 66.7 %)",
                      "  Matroska            1  ( 33.3 %)", "",
                      "--- Video codecs (Top 15) ---",      "  AVC                 2  ( 66.7 %)",
                      "  HEVC                1  ( 33.3 %)", "",
                      "--- Longest files (Top 10) ---",     "  1000:00:00  /m/v/three.mp4",
                      "  02:02:05   /m/v/one.mkv",          "  00:03:05   /m/a/song.mp3",
                      "  00:01:01   /m/v/two.mp4",          "",
                      "--- Shortest files (Top 10) ---",    "  00:01:01   /m/v/two.mp4",
                      "  00:03:05   /m/a/song.mp3",         "  02:02:05   /m/v/one.mkv",
                      "  1000:00:00  /m/v/three.mp4",       "",
                      "--- Largest files (Top 10) ---",     "  4.00 GB     /m/v/one.mkv",
                      "  4.8 MB      /m/a/song.mp3",        "  1.0 MB      /m/v/three.mp4",
                      "  1.5 KB      /m/v/two.mp4"}));
    // Here shares are of all 7 entries: AAC 3 of 7 is 42.9 %, and de 2 of 7 is 28.6 %.
    EXPECT_EQ(MemoLines(form->MemoStatsAudio),
              (TLines{"--- Audio codecs (Top 15) ---", "  AAC                 3  ( 42.9 %)",
                      "  MPEG Audio          1  ( 14.3 %)", "", "--- Audio languages (Top 15) ---",
                      "  de              2  ( 28.6 %)", "  en              1  ( 14.3 %)", "",
                      "--- Longest audio files (Top 10) ---", "  00:03:05      /m/a/song.mp3"}));
    // Shares are of the 3 images; scan.jpg counts as a JPG but, with size 0, is not listed among
    // the largest images.
    EXPECT_EQ(MemoLines(form->MemoStatsImage),
              (TLines{"--- Orientations ---", "  Normal                  2  ( 66.7 %)",
                      "  Rotate 90 CW            1  ( 33.3 %)", "", "--- Bits per channel ---",
                      "  8     bit       2  ( 66.7 %)", "  16    bit       1  ( 33.3 %)", "",
                      "--- Formats (Top 15) ---", "  JPG          2  ( 66.7 %)",
                      "  PNG          1  ( 33.3 %)", "", "--- Largest images (Top 10) ---",
                      "  1.9 MB      /m/i/photo.jpg", "  300 B       /m/i/shot.png"}));

    // Screenshots are saved under the build directory for inspection; nothing is asserted about
    // the pixels.
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form, 30000));
    SavePageShots(*form, "known-cache");
    for (int i = 0; i < 3; ++i) {
        form->StatsPages->setCurrentIndex(i);
        const QPixmap shot = form->grab();
        shot.save(QStringLiteral(QF_TEST_BUILD_DIR "/screens/known-cache-stats-%1.png").arg(i));
    }
}

TEST_F(OverviewPage, EveryLineOfTheSummaryIsVisibleWithTheFontsTheMachineHas) {
    AddKnownCache();
    TMainForm* form = Open();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form, 30000));
    QPlainTextEdit* memo = form->MemoSummary;
    // Ten blocks, one per summary line.
    ASSERT_EQ(memo->blockCount(), 10);
    // The first line at the top and the whole of the last line inside the visible part of the memo.
    EXPECT_EQ(memo->cursorForPosition(QPoint(1, 1)).blockNumber(), 0);
    const QRect last = memo->cursorRect(QTextCursor(memo->document()->lastBlock()));
    EXPECT_GE(last.top(), 0);
    // On failure, the message reports the font's line spacing to help explain the overflow.
    EXPECT_LE(last.bottom(), memo->viewport()->height())
        << "line height " << memo->fontMetrics().lineSpacing();
    EXPECT_GE(form->findChild<QWidget*>(QStringLiteral("SummaryPanel"))->height(), 150);
}

TEST_F(OverviewPage, AudioSharesAreOfAllEntriesNotOfTheAudioFiles) {
    // Ten entries, two of them songs; five carry the same audio codec.
    for (int i = 0; i < 8; ++i)
        UpsertFile(Video("/m/v/" + std::to_string(i) + ".mkv", "Matroska", "HEVC",
                         i < 3   ? "AAC"
                         : i < 6 ? "Opus"
                                 : "",
                         "", 1000, 1000, 0));
    for (int i = 0; i < 2; ++i) {
        TVideoMeta song;
        song.Path = "/m/a/" + std::to_string(i) + ".m4a";
        song.ACodec = "AAC";
        UpsertFile(song);
    }
    TMainForm* form = Open();
    const TLines audio = MemoLines(form->MemoStatsAudio);
    ASSERT_GE(audio.size(), 3u);
    EXPECT_EQ(audio[1], "  AAC                 5  ( 50.0 %)");
    EXPECT_EQ(audio[2], "  Opus                3  ( 30.0 %)");
}

TEST_F(OverviewPage, RefreshShowsWhatChangedMeanwhile) {
    TMainForm* form = Open();
    // Added after the window opened, so it appears only after Refresh.
    UpsertFile(Image("/m/i/new.png", "Normal", 8, 100));
    QTest::mouseClick(form->BtnRefresh, Qt::LeftButton);
    EXPECT_EQ(MemoLines(form->MemoSummary)[2], "Total entries:      1");
    EXPECT_EQ(MemoLines(form->MemoStatsImage)[0], "--- Orientations ---");
    EXPECT_EQ(form->StatusText().toStdString(), "Statistics updated.");
}

TEST_F(OverviewPage, ACacheThatCannotBeReadIsNotAvailableUntilItIsBack) {
    AddKnownCache();
    TMainForm* form = Open();
    // A snapshot of all four memos, to compare once the database is back.
    const TLines before[] = {MemoLines(form->MemoSummary), MemoLines(form->MemoStatsVideo),
                             MemoLines(form->MemoStatsAudio), MemoLines(form->MemoStatsImage)};
    const std::string aside = Dir.File("aside");
    ForceDirectories(aside);
    namespace fs = std::filesystem;
    // Moves the database together with any -wal and -shm side files, so that no part of it is left
    // at the old path.
    auto move = [](const std::string& from, const std::string& to) {
        for (const char* suffix : {"", "-wal", "-shm"})
            if (fs::exists(from + suffix)) fs::rename(from + suffix, to + suffix);
    };
    move(DbFile(), aside + "/cache.db");
    QTest::mouseClick(form->BtnRefresh, Qt::LeftButton);
    // The summary shrinks to one line, the statistics memos are emptied, and no dialog appears.
    EXPECT_EQ(MemoLines(form->MemoSummary), TLines{"Database not available."});
    EXPECT_TRUE(MemoLines(form->MemoStatsVideo).empty());
    EXPECT_TRUE(MemoLines(form->MemoStatsAudio).empty());
    EXPECT_TRUE(MemoLines(form->MemoStatsImage).empty());
    EXPECT_TRUE(Dialogs->Calls.empty());

    // After moving back, one Refresh restores exactly the earlier text in all four memos.
    move(aside + "/cache.db", DbFile());
    QTest::mouseClick(form->BtnRefresh, Qt::LeftButton);
    const TLines after[] = {MemoLines(form->MemoSummary), MemoLines(form->MemoStatsVideo),
                            MemoLines(form->MemoStatsAudio), MemoLines(form->MemoStatsImage)};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(after[i], before[i]);
}

TEST_F(OverviewPage, ACacheWhoseTableIsGoneIsNotAvailableRatherThanEmpty) {
    AddKnownCache();
    TMainForm* form = Open();
    {
        // Another program left a file without the table (damaged, overwritten, or never a cache).
        TSqliteDb other;
        // A separate connection in its own scope drops the table and closes before the Refresh.
        ASSERT_EQ(other.Open(DbFile(), SQLITE_OPEN_READWRITE), SQLITE_OK);
        ASSERT_EQ(other.Exec("DROP TABLE files;"), SQLITE_OK);
    }
    QTest::mouseClick(form->BtnRefresh, Qt::LeftButton);
    // A missing table is reported as unavailable rather than as an empty cache with zero counts.
    EXPECT_EQ(MemoLines(form->MemoSummary), TLines{"Database not available."});
    EXPECT_TRUE(MemoLines(form->MemoStatsVideo).empty());
    EXPECT_TRUE(MemoLines(form->MemoStatsImage).empty());
}

TEST_F(OverviewPage, ACacheThatCannotBeCreatedIsNotAvailableFromTheStart) {
    // Closes the cache from SetUp; a plain file named "blocked" then makes the folder for
    // blocked/cache.db impossible to create.
    DbFinalize();
    Dir.Write("blocked", "a file where the cache's folder should be");
    WriteIni("DbPath=" + Dir.File("blocked/cache.db") + "\n");
    TMainForm* form = Open();
    EXPECT_EQ(MemoLines(form->MemoSummary), TLines{"Database not available."});
    // Opening with no usable cache leaves the status as Open() normally sets it, with no extra
    // message.
    EXPECT_EQ(form->StatusText().toStdString(), LocalIni());
}
