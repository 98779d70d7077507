// The Overview page's texts: counters, top lists with their shares, longest and largest files.
#include "ui/OverviewText.h"

#include "config/TextFormat.h"
#include "extract/ExtractCommon.h"
#include "ui/DisplayFormat.h"
#include "ui/Strings.h"

namespace qf {

namespace {

// Where a block puts its empty separator line. ShareBlock acts only on blAfter; ValueBlock acts on
// blBefore and blAfter.
enum TBlankLine { blNone, blAfter, blBefore };

void ShareBlock(TTextLines& lines, const TTopList& list, const std::string& heading, const char* rowFormat,
                int64_t divisor, TBlankLine blank) {
    // An empty list adds nothing, not even its heading or its separator line.
    if (list.empty()) return;
    // A zero divisor counts as 1, so an empty category cannot divide by zero.
    const double d = divisor == 0 ? 1.0 : static_cast<double>(divisor);
    lines.push_back(heading);
    for (const TTopEntry& e : list)
        lines.push_back(Format(rowFormat, e.Name, e.Count, e.Count * 100.0 / d));
    if (blank == blAfter) lines.emplace_back();
}

// Like ShareBlock, but each row shows a value converted to text by valueText, followed by the
// file's path as PathDisplayText renders it.
template <typename TValueText>
void ValueBlock(TTextLines& lines, const TTopRecArr& list, const std::string& heading, const char* rowFormat,
                TValueText valueText, TBlankLine blank) {
    if (list.empty()) return;
    if (blank == blBefore) lines.emplace_back();
    lines.push_back(heading);
    for (const TTopRec& r : list)
        lines.push_back(Format(rowFormat, valueText(r.Value), PathDisplayText(r.Path)));
    if (blank == blAfter) lines.emplace_back();
}

// Lambda objects, so that ValueBlock's template parameter can take a formatter for durations or
// for sizes.
const auto DurationText = [](int64_t v) { return FormatHhMmSs(v); };
const auto SizeText = [](int64_t v) { return FormatSize(v); };

// The name left-aligned in 14 columns, the count right-aligned in 6, and the share in 5 columns
// with one decimal.
constexpr const char* ShareRow14 = "  %-14s %6d  (%5.1f %%)";

} // namespace

TTextLines StatsSummaryLines(const TDbStats& Stats, uint64_t Now) {
    TTextLines lines;
    lines.push_back(rsstatsheader);
    lines.emplace_back();
    lines.push_back(Format(rsstatstotalentries, Stats.TotalEntries));
    lines.push_back(Format(rsstatsvideocount, Stats.VideoCount));
    lines.push_back(Format(rsstatsaudiocount, Stats.AudioCount));
    lines.push_back(Format(rsstatsimagecount, Stats.ImageCount));
    lines.push_back(Format(rsstatsdbsize, FormatSize(Stats.DbSize)));
    // The oldest and newest scan lines appear only when the cache holds at least one entry.
    if (Stats.TotalEntries > 0) {
        lines.push_back(Format(rsstatsoldestscan, FormatAgoAt(Stats.OldestScan, Now)));
        lines.push_back(Format(rsstatsnewestscan, FormatAgoAt(Stats.NewestScan, Now)));
    }
    lines.push_back(Format(rsstatshashdupes, Stats.HashDupes));
    return lines;
}

TTextLines StatsVideoLines(const TDbStats& Stats) {
    TTextLines lines;
    // Video shares are of the video entries.
    const int64_t d = Stats.VideoCount;
    ShareBlock(lines, Stats.TopContainers, rsstatscontainers, ShareRow14, d, blAfter);
    ShareBlock(lines, Stats.TopVideoCodecs, rsstatsvideocodecs, ShareRow14, d, blAfter);
    ValueBlock(lines, Stats.LongestVideos, rsstatstoplongest, "  %-9s  %s", DurationText, blAfter);
    ValueBlock(lines, Stats.ShortestVideos, rsstatstopshortest, "  %-9s  %s", DurationText, blAfter);
    // The last block adds no separator line, so the memo does not end with an empty line.
    ValueBlock(lines, Stats.LargestVideos, rsstatstoplargest, "  %-10s  %s", SizeText, blNone);
    return lines;
}

TTextLines StatsAudioLines(const TDbStats& Stats) {
    TTextLines lines;
    const int64_t d = Stats.TotalEntries;
    ShareBlock(lines, Stats.TopAudioCodecs, rsstatsaudiocodecs, ShareRow14, d, blAfter);
    ShareBlock(lines, Stats.TopAudioLangs, rsstatsaudiolangs, "  %-10s %6d  (%5.1f %%)", d, blNone);
    // Its separator line goes before its heading: the block before it adds none, and when this
    // list is empty the memo does not end with an empty line.
    ValueBlock(lines, Stats.LongestAudio, rsstatsaudiolongest, "  %-12s  %s", DurationText, blBefore);
    return lines;
}

TTextLines StatsImageLines(const TDbStats& Stats) {
    TTextLines lines;
    // Image shares are of the image entries.
    const int64_t d = Stats.ImageCount;
    ShareBlock(lines, Stats.ImgOrientations, rsstatsimgorient, "  %-18s %6d  (%5.1f %%)", d, blAfter);
    ShareBlock(lines, Stats.ImgBitDepths, rsstatsimgbpp, "  %-5s bit  %6d  (%5.1f %%)", d, blAfter);
    ShareBlock(lines, Stats.ImgFormats, rsstatsimgformats, "  %-6s  %6d  (%5.1f %%)", d, blAfter);
    ValueBlock(lines, Stats.LargestImages, rsstatsimglargest, "  %-10s  %s", SizeText, blNone);
    return lines;
}

} // namespace qf
