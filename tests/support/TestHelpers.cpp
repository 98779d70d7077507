// Helpers shared by several test areas.
#include "support/TestHelpers.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <unistd.h>

#include "db/Sqlite3.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

namespace qf::test {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    // The steady clock keeps changes to the wall clock from shortening or stretching the wait.
    const auto end = std::chrono::steady_clock::now() + deadline;
    // The condition is always tested at least once, so one that already holds returns true even
    // with a zero deadline.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int ThreadCount() {
    int n = 0;
    std::error_code ec;
    // Each entry of /proc/self/task is one thread of this process; a read error simply ends the
    // count.
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = ReadWholeFile(it->path().string() + "/comm");
        // The comm file ends in a newline, which must go before the name is compared.
        if (!name.empty() && name.back() == '\n') name.pop_back();
        if (name != "Thread (pooled)") ++n;
    }
    return n;
}

TRows ReadCacheRows(const std::string& dbFile, const std::vector<std::string>& skipColumns) {
    TRows rows;
    TSqliteDb db;
    // EXPECT rather than ASSERT, because this helper returns a value; a failed open is recorded,
    // and the loop below then yields no rows.
    EXPECT_EQ(db.Open(dbFile, SQLITE_OPEN_READONLY), SQLITE_OK);
    // Waits up to 5000 ms for locks held by the code under test instead of failing at once.
    db.BusyTimeout(5000);
    TSqliteStmt s;
    EXPECT_EQ(s.Prepare(db, "SELECT * FROM files;"), SQLITE_OK);
    const int columns = sqlite3_column_count(s.Handle());
    while (s.Step() == SQLITE_ROW) {
        TRow row;
        std::string path;
        for (int c = 0; c < columns; ++c) {
            const std::string name = sqlite3_column_name(s.Handle(), c);
            // The path is captured before the skip test, so rows stay keyed by path even when
            // "path" itself is among the skipped columns.
            if (name == "path") path = s.ColumnText(c);
            if (std::find(skipColumns.begin(), skipColumns.end(), name) != skipColumns.end()) continue;
            row[name] = s.ColumnType(c) == SQLITE_NULL ? "NULL" : s.ColumnText(c);
        }
        // A repeated path keeps only its last row.
        rows[path] = row;
    }
    return rows;
}

std::vector<std::string> WriteDistinctPngs(const std::string& folder, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        TPngOptions png;
        // Widths cycle through 8 to 12 and the seed is the index, so for i = 7 the image is 10 x 6
        // with seed 7, unlike every other one.
        png.Width = 8 + i % 5;
        png.Height = 6;
        png.Seed = static_cast<uint32_t>(i);
        const std::string path = folder + "/img" + std::to_string(i) + ".png";
        EXPECT_TRUE(WriteBytes(path, MakePng(png)));
        paths.push_back(path);
    }
    return paths;
}

bool ProcessEnded(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    // No stat line means the process is gone.
    if (!std::getline(in, stat)) return true;
    const size_t close = stat.rfind(')');
    // The state letter sits two characters past the last ")": in "1234 (a b) Z 1", close + 2
    // points at 'Z'.
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

std::set<int> ChildProcesses() {
    std::set<int> children;
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line, state, ppid;
        // The name may hold blanks and parentheses; it ends at the last ")".
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        // The name may hold spaces, so the fields are split only after the last ")", where the
        // state comes first and the parent pid second.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        rest >> state >> ppid;
        // The parent pid is compared as text with our own pid; /proc entries without a readable
        // stat line were already skipped above.
        if (ppid == self) children.insert(std::stoi(entry.path().filename().string()));
    }
    return children;
}

} // namespace qf::test
