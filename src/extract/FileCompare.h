// Byte-for-byte comparison of two files, which confirms that files sharing a content key are copies, and the
// deletion of a duplicate that such a comparison confirms.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace qf {

enum class TCompareResult {
    Equal,      // same size, same bytes
    Different,  // sizes or bytes differ
    Unreadable, // one of them is missing, not a regular file, or cannot be read
    Cancelled,  // the caller gave up
};

// Bytes read from each file so far; runs between chunks and returns false to give up.
using TCompareProgress = std::function<bool(int64_t Done)>;

// The chunk each file is read in.
constexpr size_t CompareChunkSize = 1 << 20;

// Compares in chunks and stops at the first difference; files of different sizes are not read at all.
// Never says Equal for a file it could not read to the end.
TCompareResult CompareFileContents(const std::string& PathA, const std::string& PathB,
                                   const TCompareProgress& KeepGoing = {});
// The same for two open files, each read from its start.
TCompareResult CompareOpenFiles(TReadOnlyFile& A, TReadOnlyFile& B, const TCompareProgress& KeepGoing = {});

enum class TDuplicateDeletion {
    Deleted,
    NoKeptCopy, // none of the kept files is there, or each one that opens is the file itself seen elsewhere
    Different,  // kept files are there, but none held the same bytes from the start to the end of the check
    Failed,     // the file itself could not be opened, moved, read or deleted
    Cancelled,  // the caller gave up; the file stays
    LeftAside,  // the file stays, but its name was taken meanwhile: it keeps its hidden name (see LeftAt)
};

// Deletes the file at Path permanently when one of the Kept paths names another file that holds the same
// bytes, and still names that same, unchanged file when Path goes. The file is set aside under a hidden name
// for the check (see TSetAsideFile), so a kept path that only reaches the file itself (a link, a bind,
// overlay or union mount of its folder) finds nothing or shows the file's own times; it goes back to its
// name whenever it stays; when that name was taken meanwhile, LeftAt gets the path it stays at instead. With
// no kept paths at all (the user gives up every copy) the file goes unchecked.
TDuplicateDeletion DeleteConfirmedDuplicate(const std::string& Path, const std::vector<std::string>& Kept,
                                            const TCompareProgress& KeepGoing = {},
                                            std::string* LeftAt = nullptr);

} // namespace qf
