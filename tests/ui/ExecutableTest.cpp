// The built program started as its own process: a first run without a screen and without an INI file, and
// an unattended scan from the command line.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "ScanProbe.h"
#include "UiTestUtil.h"
#include "config/Config.h"
#include "db/CacheDb.h"
#include "db/Sqlite3.h"
#include "platform/Platform.h"
#include "support/MediaFixtures.h"

using namespace qf;
using namespace qf::test;

namespace {

struct TRun {
    int Code = -1;
    QByteArray Err;
};

class ExecutableRuns : public TWindowTest {
protected:
    // The built program, copied into the test's own executable folder; installed as built, with the
    // extraction helper beside the tool.
    std::string Install() {
        const std::string program = ExeDir() + "quillfin-tool";
        if (!FileExists(program)) {
            std::filesystem::copy_file(QF_TEST_BUILD_DIR "/quillfin-tool", program);
            std::filesystem::copy_file(QF_EXTRACT_HELPER, ExeDir() + "quillfin-extract");
        }
        return program;
    }

    // Puts a shell script in the helper's place; the helper itself stays beside it as "real-extract".
    void WrapHelper(const std::string& script) {
        Install();
        const std::string helper = ExeDir() + "quillfin-extract", real = ExeDir() + "real-extract";
        std::filesystem::rename(helper, real);
        ASSERT_TRUE(WriteBytes(helper, "#!/bin/sh\n" + script + "exec '" + real + "' \"$@\"\n"));
        std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    }

    // Started without a screen; Setup runs in the child process before the program.
    void Launch(QProcess& tool, const QStringList& args, const std::function<void()>& setup = {}) {
        const std::string program = Install();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("APPDATA"), QString::fromStdString(Dir.Path() + "/appdata"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!Display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), Display);
        tool.setProcessEnvironment(env);
        if (setup) tool.setChildProcessModifier(setup);
        tool.start(QString::fromStdString(program), args);
    }

    // Waits for its end.
    TRun Finish(QProcess& tool) {
        TRun run;
        if (!tool.waitForStarted(60000)) return run;
        if (!tool.waitForFinished(120000)) {
            tool.kill();
            tool.waitForFinished(10000);
            return run;
        }
        run.Err = tool.readAllStandardError();
        if (tool.exitStatus() == QProcess::NormalExit) run.Code = tool.exitCode();
        return run;
    }

    TRun Run(const QStringList& args, const std::function<void()>& setup = {}) {
        QProcess tool;
        Launch(tool, args, setup);
        return Finish(tool);
    }

    // The X display the program is started with; none when empty.
    QString Display;
};

} // namespace

TEST_F(ExecutableRuns, AFirstRunWithoutAScreenChoosesItsIniAndWorksWithoutWaitingForAnAnswer) {
    const std::string media = Dir.Path() + "/media";
    ForceDirectories(media);
    const TRun run = Run({QStringLiteral("--add"), QString::fromStdString(media)});
    EXPECT_EQ(run.Code, 0) << run.Err.toStdString();
    const QByteArray question =
        QByteArray("No Quillfin.ini found.\nCreate new INI at:\n") + LocalIni().c_str() + "? -> Yes";
    EXPECT_TRUE(run.Err.contains(question)) << run.Err.toStdString();
    // It went on with the start-up: the cache database was set up in the AppData folder, and the folder
    // went into the new INI file.
    EXPECT_TRUE(FileExists(Dir.Path() + "/appdata/TC_Quillfin/cache.db"));
    EXPECT_EQ(Stored(), std::vector<std::string>{media});
    EXPECT_TRUE(run.Err.contains(QByteArray("Directory added: ") + media.c_str() + "\n"))
        << run.Err.toStdString();
}

TEST_F(ExecutableRuns, WithoutAScreenAndWithNothingToDoItSaysSoAndEnds) {
    const QStringList cases[] = {{}, {QStringLiteral("clip.mkv")}, {QStringLiteral("--add")}};
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const TRun run = Run(args);
        EXPECT_NE(run.Code, 0);
        EXPECT_NE(run.Code, -1) << "it did not end by itself";
        EXPECT_EQ(run.Err.count('\n'), 1) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.endsWith('\n'));
        EXPECT_TRUE(run.Err.contains("--add DIR --rescan")) << run.Err.toStdString();
        // Nothing was set up: no INI file was offered and no cache was made.
        EXPECT_FALSE(FileExists(LocalIni()));
        EXPECT_FALSE(FileExists(Dir.Path() + "/appdata"));
    }
}

// Seen: a timer's environment kept the DISPLAY of a session that had ended, and every unattended scan
// ended at Qt's start with "could not connect to display" and a core dump.
TEST_F(ExecutableRuns, AnUnattendedScanWhoseXDisplayIsGoneRunsWithoutAScreen) {
    const std::string media = Dir.Path() + "/media";
    WriteDistinctPngs(media, 2);
    WriteIni("ScanThreads=1\n");
    // A display number no X server uses.
    Display = QStringLiteral(":64999");
    const TRun run =
        Run({QStringLiteral("--add"), QString::fromStdString(media), QStringLiteral("--rescan")});
    EXPECT_EQ(run.Code, 0) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains("Rescan complete: 2 files processed.\n")) << run.Err.toStdString();
    EXPECT_EQ(ReadCacheRows(DbFile()).size(), 2u);
}

TEST_F(ExecutableRuns, TheArgumentAfterAddIsTheFolderEvenWhenItIsAnOptionOfQt) {
    for (const char* folder : {"-platform", "-reverse", "-style", "--platform=xcb"}) {
        SCOPED_TRACE(folder);
        WriteIni("ScanThreads=1\n");
        const TRun run =
            Run({QStringLiteral("--add"), QString::fromLatin1(folder), QStringLiteral("--rescan")});
        EXPECT_EQ(run.Code, 0) << run.Err.toStdString();
        // The tool runs in the test's current folder, which the folder's name is taken from.
        EXPECT_EQ(Stored(), std::vector<std::string>{AbsoluteFromCurrentFolder(folder)});
        // The scan ran (the folder does not exist, so it found nothing) and said so.
        EXPECT_TRUE(run.Err.contains("Rescan complete: 0 files processed.\n")) << run.Err.toStdString();
    }
}

// Seen: "--add media --rescan" stored the folder and every cache row as the relative text "media/...",
// which the plugin never looks up and which a later scan walks from wherever it starts.
TEST_F(ExecutableRuns, AFolderNamedRelativeToTheShellsFolderIsStoredAndScannedAsAFullPath) {
    const std::string shell = std::filesystem::canonical(Dir.Path()).native() + "/shell";
    const std::string media = shell + "/media";
    const std::vector<std::string> files = WriteDistinctPngs(media, 2);
    WriteIni("ScanThreads=1\n");
    // The second names the folder listed by the first in other words.
    for (const char* folder : {"./media/", "../shell//media"}) {
        SCOPED_TRACE(folder);
        const TRun run =
            Run({QStringLiteral("--add"), QString::fromLatin1(folder), QStringLiteral("--rescan")},
                [dir = shell.c_str()] {
                    if (::chdir(dir) != 0) ::_exit(99);
                });
        EXPECT_EQ(run.Code, 0) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(QByteArray("Rescan complete: 2 files processed.\n")))
            << run.Err.toStdString();
        EXPECT_EQ(Stored(), std::vector<std::string>{media});
        std::set<std::string> paths;
        for (const auto& [path, row] : ReadCacheRows(DbFile()))
            paths.insert(path);
        EXPECT_EQ(paths, std::set<std::string>(files.begin(), files.end()));
    }
}

// Seen: "--add" of a listed folder written in other letters said "Directory added" while the list stayed
// as it was.
TEST_F(ExecutableRuns, AnAddOfAFolderListedInOtherLettersSaysItIsListedAndSucceeds) {
    const std::string media = Dir.Path() + "/Media";
    ForceDirectories(media);
    WriteIni("ScanThreads=1\n[RescanFolders]\n1=" + media + "\n");
    const std::string other = Dir.Path() + "/MEDIA";
    const TRun run = Run({QStringLiteral("--add"), QString::fromStdString(other)});
    EXPECT_EQ(run.Code, 0) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(QByteArray("Directory already listed: ") + other.c_str() + "\n"))
        << run.Err.toStdString();
    EXPECT_FALSE(run.Err.contains("Directory added")) << run.Err.toStdString();
    EXPECT_EQ(Stored(), std::vector<std::string>{media});
}

TEST_F(ExecutableRuns, AnUnattendedScanWhoseCacheCannotBeOpenedEndsWithAFailure) {
    const std::string media = Dir.Path() + "/media";
    WriteDistinctPngs(media, 2);
    Dir.Write("blocked", "a file where the cache's folder should be");
    WriteIni("DbPath=" + Dir.File("blocked/cache.db") + "\nScanThreads=1\n");
    const TRun run =
        Run({QStringLiteral("--add"), QString::fromStdString(media), QStringLiteral("--rescan")});
    // The scan ran to its usual end and says what it could not store; the exit code tells it too.
    EXPECT_TRUE(run.Err.contains(
        "Rescan complete: 0 files processed. 2 files could not be stored: unable to open database file\n"))
        << run.Err.toStdString();
    EXPECT_EQ(run.Code, 1) << run.Err.toStdString();
    EXPECT_EQ(Stored(), std::vector<std::string>{media});
}

// Seen: the INI file could not be written, and the unattended run ended as a success.
TEST_F(ExecutableRuns, AnAddWhoseSaveFailsSaysWhyAndEndsWithAFailure) {
    const std::string media = Dir.Path() + "/media";
    ForceDirectories(media);
    // The INI file's place is taken by a folder: found at start-up, never written, also by root.
    ForceDirectories(LocalIni());
    const QByteArray told = QByteArray("[Error]: The settings could not be saved to ") + LocalIni().c_str() +
                            ":\n" + SystemErrorText(EISDIR).c_str() + " -> OK\n";
    struct TCase {
        const char* Name;
        QStringList Args;
        bool Scans;
    } cases[] = {
        {"add alone", {QStringLiteral("--add"), QString::fromStdString(media)}, false},
        {"add and scan",
         {QStringLiteral("--add"), QString::fromStdString(media), QStringLiteral("--rescan")},
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRun run = Run(c.Args);
        EXPECT_EQ(run.Code, 1) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(told)) << run.Err.toStdString();
        EXPECT_FALSE(run.Err.contains("Directory added")) << run.Err.toStdString();
        // The scan it asked for still ran.
        EXPECT_EQ(run.Err.contains("Rescan complete: 0 files processed.\n"), c.Scans)
            << run.Err.toStdString();
        EXPECT_TRUE(std::filesystem::is_directory(LocalIni()));
    }
}

namespace {

bool CopyInto(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(to).parent_path(), ec);
    return std::filesystem::copy_file(from, to, ec);
}

} // namespace

TEST_F(ExecutableRuns, AnUnattendedScanWithoutAScreenFillsTheCacheAndEnds) {
    ASSERT_EQ(MediaClipsError(), "");
    ASSERT_FALSE(MediaClips().empty());
    // A user's folder: a blank and a letter beyond ASCII in its name, sub-folders, a file of no listed kind.
    const std::string media = Dir.Path() + "/Mein Ärger";
    struct TClipFile {
        TClipKind Kind;
        std::string Path;
        const char* Container;
        const char* VCodec;
        const char* ACodec;
    };
    const std::vector<TClipFile> clips = {
        {TClipKind::Mp4, media + "/clip.mp4", "MPEG-4", "AVC", "AAC"},
        {TClipKind::Mp4, media + "/copies/clip copy.mp4", "MPEG-4", "AVC", "AAC"},
        {TClipKind::Mkv, media + "/clip.mkv", "Matroska", "AVC", "Vorbis"},
        {TClipKind::Mp3, media + "/music/song.mp3", "MPEG Audio", "", "MPEG Audio"},
        {TClipKind::Flac, media + "/music/song.flac", "FLAC", "", "FLAC"},
    };
    for (const TClipFile& c : clips)
        ASSERT_TRUE(CopyInto(Clip(c.Kind).Path, c.Path)) << c.Path;
    struct TImageFile {
        std::string Path;
        int Width;
        int Height;
    };
    TPngOptions png;
    png.Width = 40;
    png.Height = 30;
    TJpegOptions jpeg;
    jpeg.Width = 64;
    jpeg.Height = 48;
    TBmpOptions bmp;
    bmp.Width = 20;
    bmp.Height = 10;
    const std::vector<TImageFile> images = {
        {media + "/pics/shot.png", 40, 30},
        {media + "/pics/photo.jpg", 64, 48},
        {media + "/pics/old.bmp", 20, 10},
    };
    ASSERT_TRUE(WriteBytes(images[0].Path, MakePng(png)));
    ASSERT_TRUE(WriteBytes(images[1].Path, MakeJpeg(jpeg)));
    ASSERT_TRUE(WriteBytes(images[2].Path, MakeBmp(bmp)));
    TExifOptions exif;
    exif.Orientation = 6;
    ASSERT_TRUE(WriteExif(images[1].Path, exif));
    ASSERT_TRUE(WriteBytes(media + "/notes.txt", "not media"));

    // Nothing but the key strategy: the cache goes to its default place.
    Dir.Write("appdata/TC_Quillfin/Quillfin.ini", "[General]\nKeyStrategy=hash\n");
    const std::string cache = Dir.Path() + "/appdata/TC_Quillfin/cache.db";
    const TRun run =
        Run({QStringLiteral("--add"), QString::fromStdString(media), QStringLiteral("--rescan")});
    EXPECT_EQ(run.Code, 0) << run.Err.toStdString();
    // The status bar's texts reach standard error, so the unattended run reports its result.
    EXPECT_TRUE(run.Err.contains("Rescan complete: 8 files processed.\n")) << run.Err.toStdString();

    // The folder went into the INI file.
    EXPECT_EQ(ReadIniStr(AppDataIni(), "RescanFolders", "1", ""), media);
    EXPECT_EQ(ReadIniStr(AppDataIni(), "RescanFolders", "2", ""), "");

    const auto rows = ReadCacheRows(cache);
    std::set<std::string> expected;
    for (const TClipFile& c : clips)
        expected.insert(c.Path);
    for (const TImageFile& i : images)
        expected.insert(i.Path);
    std::set<std::string> stored;
    for (const auto& [path, row] : rows)
        stored.insert(path);
    EXPECT_EQ(stored, expected);

    std::set<std::string> keys;
    for (const TClipFile& c : clips) {
        SCOPED_TRACE(c.Path);
        ASSERT_EQ(rows.count(c.Path), 1u);
        const TRow& row = rows.at(c.Path);
        const TClip& clip = Clip(c.Kind);
        EXPECT_EQ(row.at("size"), std::to_string(StatFile(c.Path).Size));
        EXPECT_NEAR(std::stod(row.at("duration_ms")), clip.Options.Seconds * 1000, 60);
        EXPECT_EQ(row.at("container"), c.Container);
        EXPECT_EQ(row.at("vcodec"), *c.VCodec ? c.VCodec : "NULL");
        EXPECT_EQ(row.at("acodec"), c.ACodec);
        const bool video = *c.VCodec != 0;
        EXPECT_EQ(row.at("width"), video ? std::to_string(clip.Options.Width) : "0");
        EXPECT_EQ(row.at("height"), video ? std::to_string(clip.Options.Height) : "0");
        EXPECT_NE(row.at("hash"), "0");
        keys.insert(row.at("hash"));
    }
    for (const TImageFile& i : images) {
        SCOPED_TRACE(i.Path);
        ASSERT_EQ(rows.count(i.Path), 1u);
        const TRow& row = rows.at(i.Path);
        EXPECT_EQ(row.at("size"), std::to_string(StatFile(i.Path).Size));
        EXPECT_EQ(row.at("img_width"), std::to_string(i.Width));
        EXPECT_EQ(row.at("img_height"), std::to_string(i.Height));
        EXPECT_NE(row.at("hash"), "0");
        keys.insert(row.at("hash"));
    }
    const TRow& photo = rows.at(images[1].Path);
    EXPECT_EQ(photo.at("img_orientation"), "Rotate 90 CW");
    EXPECT_EQ(photo.at("img_bpp"), "24");
    // The two copies share their key; every other file has its own.
    EXPECT_EQ(rows.at(clips[0].Path).at("hash"), rows.at(clips[1].Path).at("hash"));
    EXPECT_EQ(keys.size(), clips.size() + images.size() - 1);
}

// A folder name with an escape sequence that would colour the terminal; the extraction helper is missing.
TEST_F(ExecutableRuns, WithoutItsHelperAScanSaysSoNamesTheFilesItCouldNotReadAndFails) {
    const std::string media = Dir.Path() + "/red \x1b[31m mark";
    const std::string shown = Dir.Path() + "/red \\x1B[31m mark";
    WriteDistinctPngs(media, 2);
    ASSERT_TRUE(WriteBytes(media + "/a.jpg", MakeJpeg({})));
    ASSERT_TRUE(WriteBytes(media + "/b.jpg", MakeJpeg({})));
    // A listed folder with a Latin-1 name is named as the folder list shows it, in UTF-8.
    const std::string latin = Dir.Path() + "/caf\xE9";
    ASSERT_TRUE(WriteBytes(latin + "/c.jpg", MakeJpeg({})));
    WriteIni("ScanThreads=4\n[RescanFolders]\n1=" + latin + "\n");
    Install();
    std::filesystem::remove(ExeDir() + "quillfin-extract");
    const TRun run =
        Run({QStringLiteral("--add"), QString::fromStdString(media), QStringLiteral("--rescan")});
    const std::string err = run.Err.toStdString();
    EXPECT_EQ(run.Code, 1) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_NE(err.find("Directory added: " + shown + "\n"), std::string::npos) << err;
    const std::string missing = "The extraction helper " + ExeDir() + "quillfin-extract cannot be started.\n";
    const size_t said = err.find(missing);
    EXPECT_NE(said, std::string::npos) << err;
    EXPECT_EQ(err.find(missing, said + 1), std::string::npos) << "said more than once: " << err;
    for (const char* name : {"/a.jpg", "/b.jpg"})
        EXPECT_NE(err.find("Not read (no helper): " + shown + name + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Not read (no helper): " + Dir.Path() + "/caf\xC3\xA9/c.jpg\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("Rescan complete: 2 files processed. 3 files could not be read. " + missing),
              std::string::npos)
        << err;
    EXPECT_EQ(ReadCacheRows(DbFile()).size(), 2u);
}

TEST_F(ExecutableRuns, AHelperKilledBeforeItsHelloIsStartedAgain) {
    const std::string media = Dir.Path() + "/media";
    WriteDistinctPngs(media, 1);
    for (const char* name : {"/a.jpg", "/b.jpg", "/c.jpg"})
        ASSERT_TRUE(WriteBytes(media + name, MakeJpeg({})));
    const std::string starts = Dir.Path() + "/starts";
    ForceDirectories(starts);
    // Its first two starts die before they say hello.
    WrapHelper(": > '" + starts + "'/$$\n[ \"$(ls '" + starts + "' | wc -l)\" -le 2 ] && kill -9 $$\n");
    WriteIni("ScanThreads=1\n");
    const TRun run =
        Run({QStringLiteral("--add"), QString::fromStdString(media), QStringLiteral("--rescan")});
    EXPECT_EQ(run.Code, 0) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains("Rescan complete: 4 files processed.\n")) << run.Err.toStdString();
    EXPECT_EQ(ReadCacheRows(DbFile()).size(), 4u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(starts), {}), 3);
}

namespace {

// A small file system of its own for the child process, mounted at Folder in a mount namespace of its own,
// so the test's files and the machine's mounts stay as they are.
bool MountSmallTmpfs(const char* folder) {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", folder, "tmpfs", 0, "size=256k") == 0;
}

bool CanMountSmallTmpfs(const std::string& folder) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) ::_exit(MountSmallTmpfs(folder.c_str()) ? 0 : 1);
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST_F(ExecutableRuns, AScanWhoseDiskFillsSaysHowManyRowsWereNotStoredAndWhyAndFails) {
    static std::string full; // read in the child process, before the program starts
    full = Dir.Path() + "/full";
    ForceDirectories(full);
    if (!CanMountSmallTmpfs(full)) GTEST_SKIP() << "no mount namespace for a small file system here";
    // Long folder names make large rows: the cache outgrows the file system after a few of them.
    std::string media = Dir.Path() + "/media";
    for (char c = 'a'; c < 'h'; ++c)
        media += "/" + std::string(200, c);
    WriteDistinctPngs(media, 200);
    WriteIni("DbPath=" + full + "/cache.db\nScanThreads=1\n");
    const TRun run =
        Run({QStringLiteral("--add"), QString::fromStdString(media), QStringLiteral("--rescan")}, [] {
            if (!MountSmallTmpfs(full.c_str())) ::_exit(99);
        });
    EXPECT_EQ(run.Code, 1) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(" files could not be stored: database or disk is full\n"))
        << run.Err.toStdString();
}

// As when a backup is put back while a scan runs: the scan has stored some rows, then another cache file
// is moved over the path.
TEST_F(ExecutableRuns, ACacheReplacedDuringAScanIsLeftAsItIsAndTheScanFails) {
    const std::string pngs = Dir.Path() + "/pngs", jpegs = Dir.Path() + "/jpegs";
    WriteDistinctPngs(pngs, 5);
    ASSERT_TRUE(WriteBytes(jpegs + "/a.jpg", MakeJpeg({})));
    // The helper waits at its start until the test lets it go; the PNG files before need none.
    const std::string started = Dir.Path() + "/started", gate = Dir.Path() + "/gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    WrapHelper(": > '" + started + "'\ncat '" + gate + "' > /dev/null\n");
    WriteIni("ScanThreads=1\n[RescanFolders]\n1=" + pngs + "\n2=" + jpegs + "\n");
    QProcess tool;
    Launch(tool, {QStringLiteral("--rescan")});
    EXPECT_TRUE(WaitUntil(
        [&] { return FileExists(started) && FileExists(DbFile()) && ReadCacheRows(DbFile()).size() == 5; },
        std::chrono::seconds(60)));

    const std::string other = Dir.Path() + "/backup.db";
    {
        TSqliteDb db;
        ASSERT_EQ(db.Open(other, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
        ASSERT_EQ(db.Exec(DbSchemaSql() + "INSERT INTO files(path) VALUES('/backup/kept.mkv');"), SQLITE_OK);
    }
    std::filesystem::rename(other, DbFile());
    const int open = ::open(gate.c_str(), O_WRONLY);
    ASSERT_GE(open, 0);
    ::close(open);

    const TRun run = Finish(tool);
    EXPECT_EQ(run.Code, 1) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains("Rescan complete: 5 files processed. The cache file was replaced during the "
                                 "scan; nothing more was written to it.\n"))
        << run.Err.toStdString();
    const TRows rows = ReadCacheRows(DbFile());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.begin()->first, "/backup/kept.mkv");
}

// Seen: with a backend path that loads no backend, every video and audio file was passed over and the scan
// ended as a success. The ordinary way there: the INI file holds the path as a full path, and the folder it
// names was moved.
TEST_F(ExecutableRuns, AScanWhoseBackendCannotBeLoadedNamesTheFilesItCouldNotReadAndFails) {
    ASSERT_EQ(MediaClipsError(), "");
    const std::string media = Dir.Path() + "/media";
    ASSERT_TRUE(CopyInto(Clip(TClipKind::Mp4).Path, media + "/clip.mp4"));
    ASSERT_TRUE(CopyInto(Clip(TClipKind::Mkv).Path, media + "/clip.mkv"));
    WriteDistinctPngs(media, 1);
    const std::string text = Dir.Write("notes.txt", "not a program\n");
    struct TCase {
        const char* Backend;
        std::string Path;
    } cases[] = {
        {"mediainfo", Dir.Path() + "/moved/libmediainfo.so.0"},
        {"mediainfo", "/bin/ls"},
        {"mediainfo", text},
        {"ffprobe", Dir.Path() + "/moved/ffprobe"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Backend) + " " + c.Path);
        std::filesystem::remove(DbFile());
        WriteIni("ScanThreads=2\nBackend=" + std::string(c.Backend) + "\nBackendPath=" + c.Path +
                 "\n[RescanFolders]\n1=" + media + "\n");
        const TRun run = Run({QStringLiteral("--rescan")});
        const std::string err = run.Err.toStdString();
        EXPECT_EQ(run.Code, 1) << err;
        for (const char* name : {"/clip.mp4", "/clip.mkv"})
            EXPECT_NE(err.find("Not read (no backend): " + media + name + "\n"), std::string::npos) << err;
        EXPECT_NE(err.find("Rescan complete: 1 files processed. 2 files could not be read. The backend " +
                           c.Path + " cannot be loaded.\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(ReadCacheRows(DbFile()).size(), 1u);
    }
}

// Root reads every file, so the program runs as the user nobody, who may not read some of them. Each is
// named with its reason, and the run fails; a file that is simply no picture is passed over as always.
TEST_F(ExecutableRuns, AScanOfFilesTheUserMayNotReadNamesThemAndFails) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    ASSERT_EQ(MediaClipsError(), "");
    const std::string media = Dir.Path() + "/media";
    ASSERT_TRUE(CopyInto(Clip(TClipKind::Mp4).Path, media + "/clip.mp4"));
    ASSERT_TRUE(CopyInto(Clip(TClipKind::Mp4).Path, media + "/locked.mp4"));
    ASSERT_TRUE(WriteBytes(media + "/good.png", MakePng({})));
    ASSERT_TRUE(WriteBytes(media + "/locked.png", MakePng({})));
    ASSERT_TRUE(WriteBytes(media + "/locked.jpg", MakeJpeg({})));
    ASSERT_TRUE(WriteBytes(media + "/shut/inner.png", MakePng({})));
    ASSERT_TRUE(WriteBytes(media + "/no picture.png", "not a picture"));
    const std::string ffprobe = FindProgramOnPath("ffprobe");
    for (const char* backend : {"mediainfo", "ffprobe"}) {
        SCOPED_TRACE(backend);
        std::filesystem::remove(DbFile());
        WriteIni("ScanThreads=2\nBackend=" + std::string(backend) +
                 (std::string(backend) == "ffprobe" ? "\nBackendPath=" + ffprobe : std::string()) +
                 "\n[RescanFolders]\n1=" + media + "\n");
        // Everything open to the user, but for the locked files and the folder it may list but not enter.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Dir.Path()))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::all,
                                         std::filesystem::perm_options::add);
        std::filesystem::permissions(Dir.Path(), std::filesystem::perms::all,
                                     std::filesystem::perm_options::add);
        for (const char* name : {"/locked.mp4", "/locked.png", "/locked.jpg"})
            std::filesystem::permissions(media + name, std::filesystem::perms::none);
        std::filesystem::permissions(media + "/shut", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::group_read |
                                                          std::filesystem::perms::others_read);
        const TRun run = Run({QStringLiteral("--rescan")}, [] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
        });
        const std::string err = run.Err.toStdString();
        EXPECT_EQ(run.Code, 1) << err;
        for (const char* name : {"/locked.mp4", "/locked.png", "/locked.jpg", "/shut/inner.png"})
            EXPECT_NE(err.find("Not read (permission denied): " + media + name + "\n"), std::string::npos)
                << err;
        EXPECT_EQ(err.find("no picture"), std::string::npos) << err;
        EXPECT_NE(err.find("Rescan complete: 2 files processed. 4 files could not be read.\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(ReadCacheRows(DbFile()).size(), 2u);
        std::filesystem::permissions(media + "/shut", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
    }
}

// Seen: after a deletion on the Duplicates page was killed, the next scan stored the file left under its
// hidden name, and the Duplicates page listed it as a third copy. Each such file is named with the name it
// had, so the user can put it back, and the run fails, as it needs the user.
TEST_F(ExecutableRuns, AScanNamesFilesLeftAsideByAnInterruptedDeletionAndFails) {
    const std::string media = Dir.Path() + "/media", old = Dir.Path() + "/old";
    WriteDistinctPngs(media, 1);
    const std::string aside = media + "/.quillfin-deleting-4242.0-clip \x1b[31m.png";
    ASSERT_TRUE(WriteBytes(aside, MakePng({})));
    // A Latin-1 name from an old disk, in a second scan folder, so the order is known.
    ASSERT_TRUE(WriteBytes(old + "/.quillfin-deleting-17.3-caf\xE9.png", MakePng({})));
    WriteIni("ScanThreads=1\n[RescanFolders]\n1=" + media + "\n2=" + old + "\n");
    const TRun run = Run({QStringLiteral("--rescan")});
    const std::string err = run.Err.toStdString();
    EXPECT_EQ(run.Code, 1) << err;
    const std::string shown =
        media + "/.quillfin-deleting-4242.0-clip \\x1B[31m.png (its name was clip \\x1B[31m.png)";
    EXPECT_NE(err.find("Left aside by an interrupted deletion: " + shown + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Left aside by an interrupted deletion: " + old +
                       "/.quillfin-deleting-17.3-caf\xC3\xA9.png (its name was caf\xC3\xA9.png)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(
        err.find("Rescan complete: 1 files processed. 2 files left aside by an interrupted deletion were "
                 "not read: " +
                 shown + " \xE2\x80\xA6\n"),
        std::string::npos)
        << err;
    EXPECT_EQ(ReadCacheRows(DbFile()).size(), 1u);
}
