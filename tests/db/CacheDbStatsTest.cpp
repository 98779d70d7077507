// Cache statistics and duplicate groups.
#include <filesystem>

#include "CacheDbFixture.h"

using namespace qf;
using namespace qf::test;

namespace {

using TStrings = std::vector<std::string>;

// Top list as "name:count" in its returned order.
TStrings Names(const TTopList& list) {
    TStrings out;
    for (const auto& e : list)
        out.push_back(e.Name + ":" + std::to_string(e.Count));
    return out;
}

// Ranked list as "path:value" in its returned order.
TStrings Names(const TTopRecArr& list) {
    TStrings out;
    for (const auto& e : list)
        out.push_back(e.Path + ":" + std::to_string(e.Value));
    return out;
}

class CacheDbStats : public TCacheDbTest {
protected:
    void SetUp() override {
        TCacheDbTest::SetUp();
        Init();
    }
    // Twelve fixed columns; values holds one or more row tuples for them. The assertion message
    // shows the values on failure.
    void Insert(const std::string& values) {
        ASSERT_TRUE(Exec("INSERT INTO files(path,width,img_width,container,vcodec,acodec,audio_lang_code,"
                         "duration_ms,size,img_orientation,img_bpp,scanned_at) VALUES" +
                         values))
            << values;
    }
};

} // namespace

// The preset 99 and "stale" entry show that GetDbStats resets every count and list. DbSize is the
// file size in bytes, which is above zero even for an empty table.
TEST_F(CacheDbStats, EmptyTableGivesZerosAndTheFileSize) {
    TDbStats st;
    st.TotalEntries = 99;
    st.TopContainers.push_back({"stale", 1});
    ASSERT_TRUE(GetDbStats(st));
    EXPECT_EQ(st.TotalEntries + st.VideoCount + st.AudioCount + st.ImageCount, 0);
    EXPECT_EQ(st.OldestScan + st.NewestScan + st.HashDupes, 0);
    EXPECT_TRUE(st.TopContainers.empty() && st.TopVideoCodecs.empty() && st.LongestVideos.empty() &&
                st.ShortestVideos.empty() && st.LargestVideos.empty() && st.TopAudioCodecs.empty() &&
                st.TopAudioLangs.empty() && st.LongestAudio.empty() && st.ImgOrientations.empty() &&
                st.ImgBitDepths.empty() && st.ImgFormats.empty() && st.LargestImages.empty());
    EXPECT_GT(st.DbSize, 0);
    EXPECT_EQ(st.DbSize, static_cast<int64_t>(std::filesystem::file_size(DbFile())));
}

// A positive img_width makes a row an image, even with a video width (/i/2). Otherwise a positive
// width makes it a video, and the rest count as audio, so 3 + 2 + 4 = 9. Scan times run from a
// minimum of 20 to a maximum of 500.
TEST_F(CacheDbStats, RowsAreCountedAsVideoImageOrOther) {
    // Three videos, two images (one of them with a video width as well), four rows with neither.
    Insert("('/v/1',1920,NULL,'','','','',0,0,'',0,500),('/v/2',1280,0,'','','','',0,0,'',0,20),"
           "('/v/3',640,NULL,'','','','',0,0,'',0,300),"
           "('/i/1',NULL,800,'','','','',0,0,'',0,40),('/i/2',1920,640,'','','','',0,0,'',0,50),"
           "('/a/1',NULL,NULL,'','','','',0,0,'',0,60),('/a/2',0,0,'','','','',0,0,'',0,70),"
           "('/a/3',0,NULL,'','','','',0,0,'',0,80),('/a/4',NULL,0,'','','','',0,0,'',0,90)");
    TDbStats st;
    ASSERT_TRUE(GetDbStats(st));
    EXPECT_EQ(st.TotalEntries, 9);
    EXPECT_EQ(st.VideoCount, 3);
    EXPECT_EQ(st.ImageCount, 2);
    EXPECT_EQ(st.AudioCount, 4);
    EXPECT_EQ(st.OldestScan, 20);
    EXPECT_EQ(st.NewestScan, 500);
    EXPECT_EQ(st.DbSize, static_cast<int64_t>(std::filesystem::file_size(DbFile())));
}

TEST_F(CacheDbStats, TopAndRankedListsFollowTheirFilters) {
    // path, width, img_width, container, vcodec, acodec, lang, duration, size, orientation, bpp, scanned
    Insert("('/v/1.mkv',1920,NULL,'Matroska','HEVC','AAC','de',7000,7000,NULL,NULL,1),"
           "('/v/2.mkv',1920,0,'Matroska','HEVC','AAC','de',6000,6000,NULL,NULL,1),"
           "('/v/3.mkv',1920,NULL,'Matroska','HEVC','AC-3','en',5000,5000,NULL,NULL,1),"
           "('/v/4.mp4',1280,NULL,'','AVC','AAC',NULL,0,4000,NULL,NULL,1),"
           "('/v/5.mp4',1280,NULL,NULL,NULL,NULL,' ',NULL,3000,NULL,NULL,1),"
           "('/v/6.avi',640,NULL,' ',' ',' ','en',100,0,NULL,NULL,1),"
           "('/a/1.mp3',NULL,NULL,'MPEG Audio',NULL,'MP3','de',300000,8000,NULL,NULL,1),"
           "('/a/2.flac',0,NULL,'FLAC','AVC',NULL,NULL,200000,9000,NULL,NULL,1),"
           "('/i/1.jpg',NULL,800,'JPEG','JPEG','AC-3',NULL,0,500,'Normal',24,1),"
           "('/i/2.jpg',1920,640,'JPEG','JPEG',NULL,NULL,90000000,700,'Normal',24,1),"
           "('/i/3.png',NULL,300,'PNG',NULL,NULL,NULL,NULL,100,'Rotate 90',32,1),"
           "('/i/4.gif',NULL,10,NULL,NULL,NULL,NULL,NULL,0,' ',0,1)");
    TDbStats st;
    ASSERT_TRUE(GetDbStats(st));
    EXPECT_EQ(st.TotalEntries, 12);
    EXPECT_EQ(st.VideoCount, 6);
    EXPECT_EQ(st.ImageCount, 4);
    EXPECT_EQ(st.AudioCount, 2);
    // NULL and ' ' drop out, '' is a name of its own; rows without a video width are no containers.
    EXPECT_EQ(Names(st.TopContainers), (TStrings{"Matroska:3", ":1"}));
    // AVC counts /a/2.flac, whose width is 0, while the two image rows with JPEG are left out.
    EXPECT_EQ(Names(st.TopVideoCodecs), (TStrings{"HEVC:3", "AVC:2"}));
    // Durations of 0 or NULL and the image /i/2.jpg are left out; the audio rows are included.
    EXPECT_EQ(Names(st.LongestVideos), (TStrings{"/a/1.mp3:300000", "/a/2.flac:200000", "/v/1.mkv:7000",
                                                 "/v/2.mkv:6000", "/v/3.mkv:5000", "/v/6.avi:100"}));
    EXPECT_EQ(Names(st.ShortestVideos), (TStrings{"/v/6.avi:100", "/v/3.mkv:5000", "/v/2.mkv:6000",
                                                  "/v/1.mkv:7000", "/a/2.flac:200000", "/a/1.mp3:300000"}));
    // /v/6.avi drops out with size 0; the image rows are left out.
    EXPECT_EQ(Names(st.LargestVideos),
              (TStrings{"/a/2.flac:9000", "/a/1.mp3:8000", "/v/1.mkv:7000", "/v/2.mkv:6000", "/v/3.mkv:5000",
                        "/v/4.mp4:4000", "/v/5.mp4:3000"}));
    // AC-3 counts the image /i/1.jpg; the ' ' of /v/6.avi drops out.
    EXPECT_EQ(Names(st.TopAudioCodecs), (TStrings{"AAC:3", "AC-3:2", "MP3:1"}));
    EXPECT_EQ(Names(st.TopAudioLangs), (TStrings{"de:3", "en:2"}));
    // Only the two audio-class rows.
    EXPECT_EQ(Names(st.LongestAudio), (TStrings{"/a/1.mp3:300000", "/a/2.flac:200000"}));
    // The ' ' orientation, bit depth 0 and size 0 of /i/4.gif drop out.
    EXPECT_EQ(Names(st.ImgOrientations), (TStrings{"Normal:2", "Rotate 90:1"}));
    EXPECT_EQ(Names(st.ImgBitDepths), (TStrings{"24:2", "32:1"}));
    EXPECT_EQ(Names(st.LargestImages), (TStrings{"/i/2.jpg:700", "/i/1.jpg:500", "/i/3.png:100"}));
}

// Each i adds a video, an image with extension x<i> and an audio row, giving 20 distinct values
// per list. Top lists stop at 15 and ranked lists at 10.
TEST_F(CacheDbStats, ListsStopAtTheirLimits) {
    std::string values;
    for (int i = 1; i <= 20; ++i) {
        std::string n = std::to_string(i);
        if (!values.empty()) values += ",";
        values += "('/v/" + n + "',10,NULL,'c" + n + "','v" + n + "','a" + n + "','l" + n + "'," + n + "," +
                  n + ",NULL,NULL,1),('/i/" + n + ".x" + n + "',NULL,10,NULL,NULL,NULL,NULL,0," + n + ",'o" +
                  n + "'," + n + ",1),('/a/" + n + "',NULL,NULL,NULL,NULL,NULL,NULL," + n + "," + n +
                  ",NULL,NULL,1)";
    }
    Insert(values);
    TDbStats st;
    ASSERT_TRUE(GetDbStats(st));
    EXPECT_EQ(st.TopContainers.size(), 15u);
    EXPECT_EQ(st.TopVideoCodecs.size(), 15u);
    EXPECT_EQ(st.TopAudioCodecs.size(), 15u);
    EXPECT_EQ(st.TopAudioLangs.size(), 15u);
    EXPECT_EQ(st.ImgFormats.size(), 15u);
    EXPECT_EQ(st.LongestVideos.size(), 10u);
    EXPECT_EQ(st.ShortestVideos.size(), 10u);
    EXPECT_EQ(st.LargestVideos.size(), 10u);
    EXPECT_EQ(st.LongestAudio.size(), 10u);
    EXPECT_EQ(st.ImgOrientations.size(), 10u);
    EXPECT_EQ(st.ImgBitDepths.size(), 10u);
    EXPECT_EQ(st.LargestImages.size(), 10u);
}

// The text after the last dot, if it is two to four characters long, is upper-cased; otherwise
// "?". In "/i.d/xy" the last dot is in the folder, so "d/xy" counts as the extension.
TEST_F(CacheDbStats, ImageFormatIsTheUpperCasedExtensionOfTwoToFourLetters) {
    struct Case {
        const char* Path;
        const char* Format;
    } cases[] = {
        {"/i/a.jpeg", "JPEG"},
        {"/i/a.jpg", "JPG"},
        {"/i/a.webp", "WEBP"},
        {"/i/a.ps", "PS"},
        {"/i/a.Png", "PNG"},
        {"/i/noext", "?"},
        {"/i/a.b", "?"},
        {"/i/a.tiffx", "?"},
        {"/i.d/xy", "D/XY"},
        // The engine upper-cases ASCII letters only.
        {"/i/Бук.вы", "вы"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        // Each case runs alone in the table, so ImgFormats holds exactly one entry.
        ASSERT_TRUE(Exec("DELETE FROM files"));
        TVideoMeta m;
        m.Path = c.Path;
        // A positive ImgWidth makes the row an image.
        m.ImgWidth = 10;
        UpsertFile(m);
        TDbStats st;
        ASSERT_TRUE(GetDbStats(st));
        EXPECT_EQ(Names(st.ImgFormats), TStrings{std::string(c.Format) + ":1"});
    }
}

// Rows with Hash 0 and the hash held by /single.mkv alone form no group. Groups come in signed
// hash order, paths in byte order, so "/M.mkv" precedes "/a.mkv".
TEST_F(CacheDbStats, DuplicateGroupsComeByKeyThenPath) {
    // The top bit is set, so as int64_t the value is negative and its group sorts before hash 5.
    const int64_t topBit = static_cast<int64_t>(0x9000000000000001ULL);
    struct Row {
        const char* Path;
        int64_t Hash;
    } rows[] = {
        {"/z.mkv", 5},  {"/a.mkv", 5},  {"/M.mkv", 5},  {"/y.mkv", topBit}, {"/b.mkv", topBit},
        {"/0a.mkv", 0}, {"/0b.mkv", 0}, {"/0c.mkv", 0}, {"/single.mkv", 9},
    };
    for (const auto& r : rows) {
        TVideoMeta m = MakeMeta(r.Path);
        m.Hash = r.Hash;
        m.Size = 1234;
        m.MTime = 133000000000000000LL;
        m.VBitrateKbps = 2500;
        UpsertFile(m);
    }
    // An image duplicate without video data: dimensions from the image, no bit rate, no container.
    ASSERT_TRUE(Exec("UPDATE files SET width=0,height=NULL,img_width=800,img_height=600,vbitrate_kbps=NULL,"
                     "container=NULL,vcodec=NULL WHERE path='/a.mkv'"));

    // The stale entry shows that FindDuplicates replaces the array's contents.
    TDupArr dups(1);
    dups[0].Path = "stale";
    EXPECT_EQ(FindDuplicates(dups), 2);
    TStrings order;
    for (const auto& d : dups)
        order.push_back(std::string(d.Path) + "#" + std::to_string(d.Hash));
    const std::string t = std::to_string(topBit);
    EXPECT_EQ(order, (TStrings{"/b.mkv#" + t, "/y.mkv#" + t, "/M.mkv#5", "/a.mkv#5", "/z.mkv#5"}));

    // dups[0] is /b.mkv; duration, container, codec and dimensions not set here come from
    // MakeMeta.
    const TDupRec& video = dups[0];
    EXPECT_EQ(video.Size, 1234);
    EXPECT_EQ(video.MTime, 133000000000000000LL);
    EXPECT_EQ(video.DurationMs, 60000);
    EXPECT_EQ(video.Container, "Matroska");
    EXPECT_EQ(video.VCodec, "HEVC");
    EXPECT_EQ(video.Width, 1920);
    EXPECT_EQ(video.Height, 1080);
    EXPECT_EQ(video.VBitrateKbps, 2500);
    // dups[3] is /a.mkv. NULL texts give "", width 0 and NULL height fall back to 800x600, and a
    // NULL bit rate gives 0.
    const TDupRec& image = dups[3];
    EXPECT_EQ(image.Path, "/a.mkv");
    EXPECT_EQ(image.Container, "");
    EXPECT_EQ(image.VCodec, "");
    EXPECT_EQ(image.Width, 800);
    EXPECT_EQ(image.Height, 600);
    EXPECT_EQ(image.VBitrateKbps, 0);

    TDbStats st;
    ASSERT_TRUE(GetDbStats(st));
    EXPECT_EQ(st.HashDupes, 2);
}

// Without Init there is no read connection. Both calls fail and leave their outputs empty.
TEST_F(TCacheDbTest, WithoutReadConnectionNoStatisticsAndNoDuplicates) {
    TDbStats st;
    st.TopContainers.push_back({"stale", 1});
    EXPECT_FALSE(GetDbStats(st));
    EXPECT_TRUE(st.TopContainers.empty());
    TDupArr dups(1);
    dups[0].Path = "stale";
    EXPECT_EQ(FindDuplicates(dups), 0);
    EXPECT_TRUE(dups.empty());
}

// The cache opens, but once the table is dropped the statistics fail and still clear the preset
// values.
TEST_F(TCacheDbTest, AFileWithoutTheTableHasNoStatistics) {
    ASSERT_TRUE(DbInit(DbFile()));
    UpsertFile(MakeMeta("/v/a.mkv"));
    ASSERT_TRUE(Exec("DROP TABLE files;"));
    TDbStats st;
    st.TopContainers.push_back({"stale", 1});
    EXPECT_FALSE(GetDbStats(st));
    EXPECT_EQ(st.TotalEntries, 0);
    EXPECT_TRUE(st.TopContainers.empty());
}
