// Another program on a database file, as the plugin in the file manager is: opens the file, runs the
// statements given, closes it and ends. A forked child cannot stand in for it: it inherits the parent's
// SQLite state and would take the parent's locks for its own.
#include "db/Sqlite3.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    qf::TSqliteDb db;
    if (db.Open(argv[1], SQLITE_OPEN_READWRITE) != SQLITE_OK || db.BusyTimeout(5000) != SQLITE_OK) return 3;
    if (db.Exec(argv[2]) != SQLITE_OK) return 4;
    return db.Close() == SQLITE_OK ? 0 : 5;
}
