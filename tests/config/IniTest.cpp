// The INI module: reading and editing with private-profile rules, damaged files, and writes that fail.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/Ini.h"
#include "support/TempDir.h"

using namespace qf;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// One row of the read table: the file text, the section and key to look up, whether Read should
// find the key, and the value it should then return.
struct TReadCase {
    const char* Name;
    std::string Text;
    const char* Section;
    const char* Key;
    bool Found;
    std::string Value;
};

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

// Sorted names, so the result can be compared with a fixed vector whatever order the directory
// yields; the tests below use it to prove that a save leaves no extra file beside the one it
// writes.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(IniRead, PrivateProfileRules) {
    // A value of 100 * 1024 = 102400 bytes, used by the last case to show that a long line comes
    // back whole.
    const std::string big = Repeat('x', 100 * 1024);
    // Texts holding a NUL byte carry the s suffix: built from a plain const char*, the std::string
    // would end at the NUL and the case would test something else.
    const TReadCase cases[] = {
        {"names match without regard to case", "[general]\nkeystrategy=HASH\n", "General", "KeyStrategy",
         true, "HASH"},
        {"blanks and tabs around key and value go", "[S]\n \t Key \t=\t a b \t\n", "S", "key", true, "a b"},
        {"blanks around the section name go", "  [ S\t]  \nk=v\n", "s", "k", true, "v"},
        {"double quotes go", "[S]\nk=\" quoted \"\n", "S", "k", true, " quoted "},
        {"single quotes go", "[S]\nk='x'\n", "S", "k", true, "x"},
        {"quotes that do not pair stay", "[S]\nk=\"x'\n", "S", "k", true, "\"x'"},
        {"a lone quote stays", "[S]\nk=\"\n", "S", "k", true, "\""},
        {"an empty value is present", "[S]\nk=\n", "S", "k", true, ""},
        {"a missing key is absent", "[S]\nk=1\n", "S", "other", false, ""},
        {"a key of another section is absent", "[A]\nk=1\n[B]\n", "B", "k", false, ""},
        {"the first of two keys wins", "[S]\nk=1\nK=2\n", "S", "k", true, "1"},
        {"a repeated section is searched too", "[S]\na=1\n[T]\n[s]\nk=2\n", "S", "k", true, "2"},
        {"comments are not keys", "[S]\n;k=1\n  ; k=2\n", "S", "k", false, ""},
        {"a line without = is absent", "[S]\nk\n", "S", "k", false, ""},
        {"a key before any section is absent", "k=1\n[S]\n", "S", "k", false, ""},
        {"a value may hold =", "[S]\nk=a=b\n", "S", "k", true, "a=b"},
        {"UTF-8 text is read", "[S]\nk=/home/ä/Vidéos\n", "S", "k", true, "/home/ä/Vidéos"},
        {"a value that is not UTF-8 is read byte for byte", "[S]\nk=/m/Vid\xE9os\xC3(\x01\n", "S", "k", true,
         "/m/Vid\xE9os\xC3(\x01"},
        {"a key name that is not UTF-8 is absent", "[S]\nk\xFF=1\n", "S", "k\xFF", false, ""},
        {"a key name with a control character is absent", "[S]\nk\x01=1\n", "S", "k\x01", false, ""},
        {"a line with a NUL byte is absent", "[S]\nk=a\0b\n"s, "S", "k", false, ""},
        {"binary bytes elsewhere do not disturb", "\x01\x02\xFE\n[S]\n\x7F\x00=\nk=1\n"s, "S", "k", true,
         "1"},
        {"CR LF line ends are read", "[S]\r\nk=v\r\nx=y\r\n", "S", "k", true, "v"},
        {"CR-only line ends are read", "[S]\rk=v\rx=y\r", "S", "x", true, "y"},
        {"a byte-order mark is not part of the first line", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", true, "v"},
        {"a last line without a line end", "[S]\nk=v", "S", "k", true, "v"},
        {"a damaged header ends the section above", "[A]\n[B\nk=1\n", "A", "k", false, ""},
        {"an unreadable header matches nothing", "[S\xFF]\nk=1\n", "S\xFF", "k", false, ""},
        {"a 100 KB line is read whole", "[S]\nk=" + big + "\n", "S", "k", true, big},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TIniDocument ini;
        ini.Parse(c.Text);
        // Preset so that a failed Read can be seen to leave the output untouched.
        std::string value = "unchanged";
        EXPECT_EQ(ini.Read(c.Section, c.Key, value), c.Found);
        EXPECT_EQ(value, c.Found ? c.Value : "unchanged");
        // Reading alone never changes a byte.
        EXPECT_EQ(ini.Text(), c.Text);
    }
}

TEST(IniWrite, EditsKeepEverythingElse) {
    // One edit. A non-null Key makes it a Write; a null Key makes it an EraseSection, and then
    // Value is not used.
    struct TOp {
        const char* Section;
        const char* Key;
        const char* Value; // null: erase the section
    };
    struct TCase {
        const char* Name;
        std::string Before;
        std::vector<TOp> Ops;
        std::string After;
    } cases[] = {
        {"an existing key is rewritten in place, with its case and spacing",
         "; tool settings\r\n[general]\r\nkeystrategy = HASH\r\nOther=1\r\n",
         {{"General", "KeyStrategy", "path"}},
         "; tool settings\r\n[general]\r\nkeystrategy = path\r\nOther=1\r\n"},
        {"a quoted value is replaced whole", "[S]\nk=\"old\"\n", {{"S", "k", "new"}}, "[S]\nk=new\n"},
        {"a new key goes after the last line of its section",
         "[A]\nx=1\n; note\n\n[B]\ny=2\n",
         {{"a", "z", "3"}},
         "[A]\nx=1\n; note\nz=3\n\n[B]\ny=2\n"},
        {"a new key goes into the first of two sections of a name",
         "[A]\nx=1\n[B]\n[A]\ny=2\n",
         {{"A", "z", "3"}, {"A", "y", "4"}},
         "[A]\nx=1\nz=3\n[B]\n[A]\ny=4\n"},
        {"a new section goes at the end of the file",
         "[A]\nx=1\n\n",
         {{"B", "k", "v"}},
         "[A]\nx=1\n\n[B]\nk=v\n"},
        {"a last line without a line end gets one", "[A]\nx=1", {{"B", "k", "v"}}, "[A]\nx=1\n[B]\nk=v\n"},
        {"new lines take the file's CR LF",
         "[A]\r\nx=1\r\n",
         {{"A", "y", "2"}, {"B", "k", "v"}},
         "[A]\r\nx=1\r\ny=2\r\n[B]\r\nk=v\r\n"},
        {"new lines take the file's CR", "[A]\rx=1\r", {{"A", "y", "2"}}, "[A]\rx=1\ry=2\r"},
        {"an empty file gets LF lines", "", {{"S", "k", "v"}, {"S", "e", ""}}, "[S]\nk=v\ne=\n"},
        {"the byte-order mark stays", "\xEF\xBB\xBF[S]\nk=1\n", {{"S", "k", "2"}}, "\xEF\xBB\xBF[S]\nk=2\n"},
        {"an unreadable line with the same key stays and a new key is added",
         "[S]\nk=a\0b\n"s,
         {{"S", "k", "1"}},
         "[S]\nk=a\0b\nk=1\n"s},
        {"a value that is not UTF-8 is rewritten in place", "[S]\nk=\xFF\n", {{"S", "k", "1"}}, "[S]\nk=1\n"},
        {"damaged lines stay as they are",
         "junk\n[S]\nno equals\n\x01\x02\x00\xFF\n[broken\nk=1\n"s,
         {{"S", "n", "v"}},
         "junk\n[S]\nno equals\n\x01\x02\x00\xFF\nn=v\n[broken\nk=1\n"s},
        {"erasing a section removes its header, keys and comments, and every section of the name",
         "[A]\nx=1\n[R]\n1=a\n; c\n2=b\n[B]\ny=2\n[r]\n3=c\n",
         {{"R", nullptr, nullptr}},
         "[A]\nx=1\n[B]\ny=2\n"},
        {"erasing then writing rebuilds the section at the end",
         "[R]\n1=a\n4=d\n[B]\ny=2\n",
         {{"R", nullptr, nullptr}, {"R", "1", "x"}},
         "[B]\ny=2\n[R]\n1=x\n"},
    };
    // The edits of a case run in order on one document, so each sees what the ones before it did;
    // for example, an erase followed by a write puts the rebuilt section at the end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TIniDocument ini;
        ini.Parse(c.Before);
        for (const TOp& op : c.Ops) {
            if (op.Key)
                EXPECT_TRUE(ini.Write(op.Section, op.Key, op.Value));
            else
                ini.EraseSection(op.Section);
        }
        EXPECT_EQ(ini.Text(), c.After);
    }
}

TEST(IniWrite, WrittenValuesReadBack) {
    TIniDocument ini;
    // CR LF line ends, so new keys and the new section take CR LF too, and the read-back below
    // goes through those lines.
    ini.Parse("[S]\r\nk=1\r\n");
    // The last value is two adjacent literals because a hex escape takes every hex digit after it:
    // written as one literal, the b would join the escape before it.
    for (std::string v : {"plain", "  blanks inside  stay ", "a=b;c", "Vidéos/äöü", "", "/Vid\xE9os",
                          "a\x01"
                          "b\xFF"}) {
        SCOPED_TRACE(v);
        // The same value goes into a section that exists and into one that Write has to create,
        // and both must survive a fresh Parse of the text.
        ASSERT_TRUE(ini.Write("S", "k", v));
        ASSERT_TRUE(ini.Write("New", "k", v));
        TIniDocument again;
        again.Parse(ini.Text());
        std::string back;
        ASSERT_TRUE(again.Read("S", "k", back));
        // Blanks around a value are not kept, as with the private-profile functions.
        size_t b = v.find_first_not_of(' '), e = v.find_last_not_of(' ');
        EXPECT_EQ(back, b == std::string::npos ? "" : v.substr(b, e - b + 1));
        // For the new section only presence is checked; its value is the same as the one checked
        // above.
        ASSERT_TRUE(again.Read("new", "K", back));
    }
}

// Each section, key or value below either could not be parsed back to the same entry or would add
// lines of its own. Write must refuse it and return false.
TEST(IniWrite, WhatWouldNotReadBackIsNotWritten) {
    TIniDocument ini;
    ini.Parse("[S]\nk=1\n");
    struct TCase {
        std::string Section, Key, Value;
    } cases[] = {
        {"S", "k", "/tmp/a\n[General]\nBackendPath=/evil"},
        {"S", "k", "a\rb"},
        {"S", "k", "a\0b"s},
        {"S\xFF", "k", "1"},
        {"S", "k\xE9", "1"},
        {"S", "k\x01", "1"},
        {"S\n[T]", "k", "1"},
        {"S", "k\nx", "1"},
        {"S", "a=b", "1"},
        {"S", " k", "1"},
        {"S]x", "k", "1"},
        {"T", ";k", "1"},
        {"", "k", "1"},
        {"S", "", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Section + "/" + c.Key + "=" + c.Value);
        EXPECT_FALSE(ini.Write(c.Section, c.Key, c.Value));
    }
    // After all the refused writes the text is unchanged, so a refusal never leaves part of an
    // edit behind.
    EXPECT_EQ(ini.Text(), "[S]\nk=1\n");
}

TEST(IniFile, MissingFileIsCreatedByTheFirstSave) {
    test::TTempDir dir;
    std::string path = dir.File("new.ini");
    TIniDocument ini;
    // A path with no file is reported as lrMissing, and the document can still be edited and
    // saved.
    EXPECT_EQ(ini.Load(path), TIniDocument::lrMissing);
    ini.Write("S", "k", "v");
    ASSERT_TRUE(ini.Save(path));
    EXPECT_EQ(test::ReadWholeFile(path), "[S]\nk=v\n");
    // The save leaves only the INI file in the folder.
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"new.ini"});

    TIniDocument again;
    EXPECT_EQ(again.Load(path), TIniDocument::lrLoaded);
    std::string v;
    // The names are looked up in a different case from the one written, so the case-insensitive
    // match also holds for a file loaded from disk.
    EXPECT_TRUE(again.Read("s", "K", v));
    EXPECT_EQ(v, "v");
}

TEST(IniFile, FailedWritesLoseNothing) {
    test::TTempDir dir;
    const std::string old = "[S]\nk=old\n; keep me\n";
    std::string path = dir.Write("q.ini", old);
    TIniDocument ini;
    ASSERT_EQ(ini.Load(path), TIniDocument::lrLoaded);
    // 64 KiB of value make the saved text far larger than the 1024-byte limit set below, so that
    // save breaks off part-way through.
    ini.Write("S", "k", std::string(64 * 1024, 'n'));

    // The folder cannot hold the file: its "folder" is a regular file. Each failure keeps its reason.
    EXPECT_FALSE(ini.Save(dir.File("q.ini/inner.ini")));
    // A path below a regular file fails with ENOTDIR, and Error() keeps that code after Save
    // returns.
    EXPECT_EQ(ini.Error(), ENOTDIR);

    // The write itself fails half-way: a file size limit applies to root too.
    {
        struct sigaction ignore {
        }, previous{};
        // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG instead of ending the
        // test process.
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previous);
        rlimit before{};
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit small = before;
        // Only the soft limit is lowered. The hard limit stays, so the setrlimit call below can
        // raise the soft limit back without privileges.
        small.rlim_cur = 1024;
        setrlimit(RLIMIT_FSIZE, &small);
        bool saved = ini.Save(path);
        // The limit and the signal handler are restored before any check, so no later test runs
        // under them.
        setrlimit(RLIMIT_FSIZE, &before);
        sigaction(SIGXFSZ, &previous, nullptr);
        EXPECT_FALSE(saved);
        EXPECT_EQ(ini.Error(), EFBIG);
    }
    // Neither failed save touched the old file, and neither left a partly written or temporary
    // file beside it.
    EXPECT_EQ(test::ReadWholeFile(path), old);
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"q.ini"});

    // A path that exists but is no readable file is never replaced.
    fs::create_directory(dir.File("folder.ini"));
    TIniDocument unreadable;
    // A directory at the path gives lrUnreadable with EISDIR. That document refuses to save over
    // the directory and reports the same code.
    EXPECT_EQ(unreadable.Load(dir.File("folder.ini")), TIniDocument::lrUnreadable);
    EXPECT_EQ(unreadable.Error(), EISDIR);
    unreadable.Write("S", "k", "v");
    EXPECT_FALSE(unreadable.Save(dir.File("folder.ini")));
    EXPECT_EQ(unreadable.Error(), EISDIR);
    EXPECT_TRUE(fs::is_directory(dir.File("folder.ini")));

    // A save that works clears the reason.
    EXPECT_TRUE(ini.Save(path));
    // A successful Save resets Error() to 0.
    EXPECT_EQ(ini.Error(), 0);
}

TEST(IniFile, SaveKeepsLinksAndPermissions) {
    test::TTempDir dir;
    std::string real = dir.Write("real/q.ini", "[S]\nk=1\n");
    ::chmod(real.c_str(), 0640);
    // Root may save another user's file; it stays theirs.
    if (::geteuid() == 0) {
        // As root, the file is given to uid and gid 65534, so the checks below also show that a
        // save by another user keeps the owner.
        ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(real.c_str(), &before), 0);
    std::string link = dir.File("link.ini");
    // The document is loaded and saved through this symlink, so the save must write the target and
    // leave the link as a link.
    fs::create_symlink(real, link);

    TIniDocument ini;
    ASSERT_EQ(ini.Load(link), TIniDocument::lrLoaded);
    ini.Write("S", "k", "2");
    ASSERT_TRUE(ini.Save(link));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::ReadWholeFile(real), "[S]\nk=2\n");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The mask 07777 keeps the permission bits together with the setuid, setgid and sticky bits,
    // so any change to them shows.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, before.st_uid);
    EXPECT_EQ(st.st_gid, before.st_gid);
    // Nothing was left in the target's own folder either.
    EXPECT_EQ(FilesIn(dir.File("real")), std::vector<std::string>{"q.ini"});
}

TEST(IniFile, SaveOfAFileTheUserMayNotWriteFailsAndLeavesItAlone) {
    // A folder anyone may write, so only the file's own mode can stop the save. Root writes every file, so
    // as root the save runs in a child process as the user nobody, who then owns the file.
    test::TTempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    const std::string path = dir.Write("q.ini", "[S]\nk=1\n");
    const bool asNobody = ::geteuid() == 0;
    constexpr uid_t nobody = 65534;
    if (asNobody) {
        ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
    }
    // Read-only for everyone, including the owner.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    // True only if the load, the edit and the save all succeed; && stops at the first step that
    // fails.
    auto save = [&] {
        TIniDocument ini;
        return ini.Load(path) == TIniDocument::lrLoaded && ini.Write("S", "k", "2") && ini.Save(path);
    };
    bool saved = true;
    if (asNobody) {
        // In the child, exit code 2 means it could not become nobody, 1 means the save succeeded
        // and 0 means it failed. _exit skips the exit handlers the child inherited from the test
        // process.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // setgid comes first, because once setuid has given up root the process can no longer
            // change its group.
            const bool ok = ::setgid(nobody) == 0 && ::setuid(nobody) == 0;
            ::_exit(!ok ? 2 : save() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 2) << "could not become nobody";
        saved = WEXITSTATUS(status) == 1;
    } else {
        saved = save();
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(test::ReadWholeFile(path), "[S]\nk=1\n");
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The same inode shows the file was not replaced by a new one. Together with the unchanged
    // content, mode and owner, this shows the refused save left the file as it was.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0444u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"q.ini"});
}
