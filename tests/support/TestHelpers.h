// Small helpers several test areas share: waiting for a condition, counting threads and child processes,
// reading a cache's rows, writing distinct small images.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qf::test {

// Polls the condition every millisecond until it holds or the deadline passes; false on time-out. The
// default deadline is far past what any wait takes on a busy machine; it only keeps a failure from hanging.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = std::chrono::seconds(60));

// The threads of this process, without the idle helpers of Qt's shared pool (painting starts them and they
// end by themselves later).
int ThreadCount();

// The child processes of this process that still exist, zombies included.
std::set<int> ChildProcesses();

// The process runs no more: gone, or a zombie nobody reaped yet (which need not be our child).
bool ProcessEnded(int pid);

// Column name -> value as text; NULL is "NULL".
using TRow = std::map<std::string, std::string>;
// Rows by path.
using TRows = std::map<std::string, TRow>;

// Every row of table files, read through a connection of its own; the named columns are left out.
TRows ReadCacheRows(const std::string& dbFile, const std::vector<std::string>& skipColumns = {});

// Count small PNG files <folder>/img<i>.png with distinct content; their paths.
std::vector<std::string> WriteDistinctPngs(const std::string& folder, int count);

} // namespace qf::test
