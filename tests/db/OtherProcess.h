// Another process working on the cache file while the tests' process runs, as the plugin in the file
// manager does: a forked child with a connection of its own.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace qf::test {

// A forked child that opens the cache, begins an exclusive write transaction, inserts a row of its own (for
// RowPath) and holds the write lock until it is told to commit, or for HoldMs when that is >= 0.
class TOtherWriter {
public:
    TOtherWriter() = default;
    ~TOtherWriter();
    TOtherWriter(const TOtherWriter&) = delete;
    TOtherWriter& operator=(const TOtherWriter&) = delete;

    // True once the child holds the lock.
    bool Start(const std::string& dbFile, const std::string& rowPath, int holdMs = -1);
    // Tells the child to commit (if it still holds the lock) and waits for its end; true when it committed
    // and exited normally.
    bool Finish();

private:
    pid_t Pid = -1;
    int Command = -1;
};

// Runs Body in a forked child and waits for it. True when the child ended normally (no signal, no crash);
// Report is the text Body returned. The child never returns into the tests.
bool RunInChild(const std::function<std::string()>& body, std::string& report);

} // namespace qf::test
