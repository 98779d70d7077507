// The window's real file and folder choosers: they start at the preset and hand back the choice, and they,
// listing the databases' folder, and the tool's own file readers leave SQLite's locks on the shared databases
// in place, so the plugin's connection leaves the WAL alone.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTimer>

#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "UiTestUtil.h"
#include "extract/FileCompare.h"
#include "extract/FileHash.h"
#include "platform/Platform.h"

using namespace qf;
using namespace qf::test;

namespace {

// One reading of this process's POSIX locks on the file from /proc/locks: the type and byte range of each.
std::set<std::string> ReadLocksOn(const TFileStat& st) {
    std::set<std::string> locks;
    const std::string pid = std::to_string(CurrentProcessId());
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, type, owner, id, start, end;
        fields >> number >> kind;
        if (kind == "->") fields >> kind; // a waiting request, listed under the lock it waits for
        fields >> mode >> type >> owner >> id >> start >> end;
        if (kind != "POSIX" || owner != pid) continue;
        // "major:minor:inode", the device numbers in hex.
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(id.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
        if (inode == st.Inode && major == major(st.Device) && minor == minor(st.Device))
            locks.insert(type + " " + start + " " + end);
    }
    return locks;
}

// This process's POSIX locks on the file at Path. /proc/locks lists the locks of the whole machine and may
// repeat or skip a line while other processes change theirs, so a reading counts once two in a row agree.
std::set<std::string> LocksOn(const std::string& path) {
    const TFileStat st = StatFile(path);
    if (!st.Exists) return {};
    std::set<std::string> last = ReadLocksOn(st);
    for (int i = 0; i < 50; ++i) {
        std::set<std::string> next = ReadLocksOn(st);
        if (next == last) break;
        last = std::move(next);
    }
    return last;
}

class DatabaseLocks : public TWindowTest {
protected:
    // The window on a cache and a similarity database in one folder, both in use.
    TMainForm* OpenOnBothDatabases() {
        WriteIni("[Similar]\nEnabled=1\n");
        TMainForm* form = Open();
        for (const std::string& db : Databases()) {
            for (const std::string& file : {db, db + "-shm"}) {
                Before[file] = LocksOn(file);
                EXPECT_FALSE(Before[file].empty()) << file;
            }
            Wals[db] = StatFile(db + "-wal");
            EXPECT_TRUE(Wals[db].IsRegular) << db;
        }
        return form;
    }

    std::string Folder() const { return Dir.Path() + "/db"; }
    std::vector<std::string> Databases() const { return {DbFile(), Folder() + "/similar.db"}; }

    // The locks are as they were, and a connection of another program on each database, opened and closed
    // as the plugin does, leaves its WAL where it was.
    void ExpectLocksHeld() {
        for (const auto& [file, locks] : Before)
            EXPECT_EQ(LocksOn(file), locks) << file;
        for (const std::string& db : Databases()) {
            TChildProcess other;
            ASSERT_TRUE(other.Start({QF_OTHER_CONNECTION, db, "SELECT count(*) FROM sqlite_master;"}, false));
            ASSERT_TRUE(other.WaitFor(30000));
            EXPECT_EQ(other.ExitCode(), 0) << db;
            const TFileStat wal = StatFile(db + "-wal");
            EXPECT_TRUE(wal.IsRegular) << db;
            EXPECT_EQ(wal.Inode, Wals[db].Inode) << db;
        }
        for (const auto& [file, locks] : Before)
            EXPECT_EQ(LocksOn(file), locks) << file;
    }

    std::map<std::string, std::set<std::string>> Before;
    std::map<std::string, TFileStat> Wals;
};

class ChooserLocks : public DatabaseLocks, public testing::WithParamInterface<const char*> {};

} // namespace

// Each chooser is opened by its button, moved to the databases' folder, left open until its model has
// listed the folder, and cancelled.
TEST_P(ChooserLocks, ARealChooserListingTheDatabasesKeepsTheirLocks) {
    auto dialogs = std::make_shared<TQtDialogs>();
    OwnDialogs = dialogs;
    TMainForm* form = OpenOnBothDatabases();
    const QString folder = QDir::cleanPath(QString::fromStdString(Folder()));
    bool listed = false;
    int shown = 0;
    dialogs->OnChooserReady = [&](QFileDialog& dialog) {
        ++shown;
        // A listing that never ends fails the test instead of hanging it.
        QTimer::singleShot(30000, &dialog, &QDialog::reject);
        auto* model = dialog.findChild<QFileSystemModel*>();
        ASSERT_NE(model, nullptr);
        QFileDialog* chooser = &dialog;
        QObject::connect(model, &QFileSystemModel::directoryLoaded, chooser,
                         [&listed, &folder, chooser](const QString& path) {
                             if (QDir::cleanPath(path) != folder) return;
                             listed = true;
                             // From the loop, once the listing's entries have reached the model.
                             QTimer::singleShot(0, chooser, &QDialog::reject);
                         });
        dialog.setDirectory(folder);
    };
    auto* button = form->findChild<QPushButton*>(GetParam());
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(listed);
    ExpectLocksHeld();
}

INSTANTIATE_TEST_SUITE_P(EveryChooser, ChooserLocks,
                         testing::Values("BtnBrowseDb", "BtnBrowseBackend", "BtnAddFolder"));

// The content key of a scan and the byte comparison of the Duplicates page read files in this process;
// a database file among them, under any of its names, is refused instead of read.
TEST_F(DatabaseLocks, TheToolsOwnReadersNeverOpenTheDatabases) {
    OpenOnBothDatabases();
    const std::string symlink = Dir.File("symlink.db");
    const std::string hardLink = Dir.File("hardlink.db");
    std::error_code ec;
    std::filesystem::create_symlink(DbFile(), symlink, ec);
    ASSERT_FALSE(ec);
    std::filesystem::create_hard_link(DbFile(), hardLink, ec);
    ASSERT_FALSE(ec);
    std::vector<std::string> files = {symlink, hardLink};
    for (const std::string& db : Databases())
        for (const char* suffix : {"", "-wal", "-shm"})
            files.push_back(db + suffix);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const TFileStat st = StatFile(file);
        ASSERT_TRUE(st.IsRegular);
        EXPECT_EQ(FileContentKey(file, st.Size), 0);
        EXPECT_EQ(CompareFileContents(file, file), TCompareResult::Unreadable);
    }
    ExpectLocksHeld();
}

// Qt's own chooser widgets (never the platform's), preset from the caller's file or folder, answer with what
// was chosen.
TEST(QtChoosers, StartAtThePresetAndAnswerWithTheChoice) {
    TTempDir dir;
    const QString db = QString::fromStdString(dir.Write("db/cache.db", "x"));
    const QString folder = QString::fromStdString(dir.Path() + "/db");
    TQtDialogs dialogs;
    QString startedIn, selected;
    dialogs.OnChooserReady = [&](QFileDialog& dialog) {
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        startedIn = dialog.directory().absolutePath();
        selected = dialog.selectedFiles().value(0);
        QTimer::singleShot(0, &dialog, &QDialog::accept);
    };
    for (const TFileChooserKind kind : {fcOpen, fcSave}) {
        SCOPED_TRACE(kind);
        QString file = db;
        EXPECT_TRUE(dialogs.ChooseFile(nullptr, kind, QStringLiteral("Select database path"),
                                       QStringLiteral("SQLite Database (*.db);;All files (*)"), file));
        EXPECT_EQ(startedIn, folder);
        EXPECT_EQ(selected, db);
        EXPECT_EQ(file, db);
    }
    QString chosen;
    EXPECT_TRUE(dialogs.ChooseFolder(nullptr, QStringLiteral("Select video directory"), folder, chosen));
    EXPECT_EQ(startedIn, folder);
    EXPECT_EQ(chosen, folder);
}
