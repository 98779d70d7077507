// Display texts of sizes, ages, durations and file times.
#include "ui/DisplayFormat.h"

#include <QDateTime>
#include <QString>

#include "config/TextFormat.h"
#include "platform/Platform.h"
#include "ui/Strings.h"

namespace qf {

namespace {

// 100 ns units from 1601-01-01 to 1970-01-01.
constexpr int64_t FileTimeUnixEpoch = 116444736000000000LL;

} // namespace

std::string FormatSize(int64_t Bytes) {
    if (Bytes < 0) return NoValueText;
    // Below 1024 the exact byte count is shown; above that, each unit divides by its own power of
    // 1024, so 1536 gives "1.5 KB" and 1048576 gives "1.0 MB".
    if (Bytes < 1024) return Format("%d B", Bytes);
    const double b = static_cast<double>(Bytes);
    if (Bytes < 1048576) return Format("%.1f KB", b / 1024.0);
    if (Bytes < 1073741824) return Format("%.1f MB", b / 1048576.0);
    return Format("%.2f GB", b / 1073741824.0);
}

std::string FormatAgoAt(int64_t Stamp, uint64_t Now) {
    if (Stamp <= 0) return NoValueText;
    // A stamp later than Now reads as unknown rather than making the unsigned difference below
    // wrap around.
    if (static_cast<uint64_t>(Stamp) > Now) return rsunknown;
    const uint64_t diff = Now - static_cast<uint64_t>(Stamp);
    // Each unit is truncated: with Now 200000 and Stamp 50000 the difference is 150000 ms, which
    // fails the 60000 test and reads as 2 minutes.
    if (diff < 60000) return Format(rsagosec, diff / 1000);
    if (diff < 3600000) return Format(rsagomin, diff / 60000);
    if (diff < 86400000) return Format(rsagohrs, diff / 3600000);
    return Format(rsagodays, diff / 86400000);
}

std::string FormatAgo(int64_t Stamp) {
    return FormatAgoAt(Stamp, GetTickCount64());
}

std::string FormatDuration(int64_t Ms) {
    if (Ms <= 0) return NoValueText;
    const int64_t s = Ms / 1000;
    // Hours never wrap at 24: 3723000 ms gives s = 3723 and "1:02:03". A positive value under one
    // second gives "0:00:00".
    return Format("%d:%2.2d:%2.2d", s / 3600, (s / 60) % 60, s % 60);
}

std::string FormatFileTime(int64_t FT) {
    if (FT <= 0) return NoValueText;
    // Whole milliseconds are enough for a text without seconds; the division cannot overflow.
    const qint64 ms = (FT - FileTimeUnixEpoch) / 10000 - ((FT - FileTimeUnixEpoch) % 10000 < 0 ? 1 : 0);
    // The UTC milliseconds are converted to the system's local zone before the date and time
    // fields are read.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    const QDate d = local.date();
    const QTime t = local.time();
    return Format("%4d-%2.2d-%2.2d  %2.2d:%2.2d", d.year(), d.month(), d.day(), t.hour(), t.minute());
}

QString WideToStr(const std::string& W) {
    return QString::fromStdString(W);
}

std::string StrToWide(const QString& S) {
    return S.toStdString();
}

QString FolderDisplayText(const std::string& Name) {
    return IsValidUtf8(Name) ? QString::fromStdString(Name) : QString::fromLatin1(Name);
}

std::string PathDisplayText(const std::string& Name) {
    // A name that fell back to Latin-1 comes back re-encoded, so each byte of 0x80 or above
    // becomes a two-byte UTF-8 sequence.
    return StrToWide(FolderDisplayText(Name));
}

} // namespace qf
