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
    NoKeptCopy, // none of the kept files is there
    SameFile,   // a kept file is the file itself under another name (a link, a linked or mounted folder)
    Different,  // kept files are there, but none held the same bytes from the start to the end of the check
    KeptGone,  // a kept file held the same bytes, but changed, went or lost its name before the file could go
    Failed,    // the file itself could not be opened, moved, read or deleted, or changed during the check
    Cancelled, // the caller gave up; the file stays
    LeftAside, // the file stays, but its name was taken meanwhile: it keeps its hidden name (see LeftAt)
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

// Deletes the file at Path permanently unless one of Partners, the other files of its similar pairs that
// stay, is that very file under another name (a hard or symbolic link, a linked, bind-mounted or overlaid
// folder): then the only copy would go. Partners are only similar, so they need not exist or hold the same
// bytes. Checked as DeleteConfirmedDuplicate checks, with the file set aside: a partner that shows the file's
// own identity, or that was there and went with the move and reaches the file again once it has its name
// back, is the file itself (SameFile); a partner that went with the move for another reason (another window
// deleting it, say) keeps the file too (Failed). A file that stays gets its name back (or LeftAside, with
// LeftAt). With no partners at all the file goes unchecked. Deleted, SameFile, Failed or LeftAside.
TDuplicateDeletion DeleteSimilarFile(const std::string& Path, const std::vector<std::string>& Partners,
                                     std::string* LeftAt = nullptr);

// The two entries stat() showed are one file under two names: the same device and inode (a hard or symbolic
// link, a linked or bind-mounted folder), or another device showing the same size and times, as an overlay
// or union mount or a FUSE view shows the file it passes through.
bool IsOneFile(const TFileStat& A, const TFileStat& B);

} // namespace qf
