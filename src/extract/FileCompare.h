// Byte-for-byte comparison of two files, which confirms that files sharing a content key are copies.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

} // namespace qf
