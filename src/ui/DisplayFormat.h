// How stored values look on every page: sizes, scan ages, durations, file times, and the passage of texts
// between the core's UTF-8 strings and the widgets' QString.
#pragma once

#include <cstdint>
#include <string>

class QString;

namespace qf {

// The dash shown for a value that is not there.
inline constexpr const char* NoValueText = "—";

// "%d B", "%.1f KB", "%.1f MB" or "%.2f GB" with 1024 as the step; the dash below 0.
std::string FormatSize(int64_t Bytes);

// The age of a ScannedAt stamp (milliseconds of the tick counter) as "%d sec. ago" ... "%d days ago";
// "unknown" for a stamp from the future (taken before the last start of the system), the dash for 0.
std::string FormatAgo(int64_t Stamp);
// The same against a given tick count.
std::string FormatAgoAt(int64_t Stamp, uint64_t Now);

// "h:mm:ss", hours not capped; the dash for 0 or less.
std::string FormatDuration(int64_t Ms);

// A FILETIME (UTC) as "yyyy-mm-dd  hh:nn" in local time; the dash for 0 or less.
std::string FormatFileTime(int64_t FT);

QString WideToStr(const std::string& W);
std::string StrToWide(const QString& S);
// A file or folder name for display: UTF-8 where it is, else its bytes read as Latin-1 (an old disk's
// names), so no byte shows as a replacement mark.
QString FolderDisplayText(const std::string& Name);
// The same as UTF-8, for a message that names the file.
std::string PathDisplayText(const std::string& Name);

} // namespace qf
