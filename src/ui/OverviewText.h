// The texts of the Overview page, built from one statistics query: the summary block and the lines of the
// Video, Audio and Image pages.
#pragma once

#include <string>
#include <vector>

#include "db/CacheDb.h"

namespace qf {

using TTextLines = std::vector<std::string>;

TTextLines StatsSummaryLines(const TDbStats& Stats);
TTextLines StatsVideoLines(const TDbStats& Stats);
// Shares are of all entries, since the audio counts include the sound of video files.
TTextLines StatsAudioLines(const TDbStats& Stats);
TTextLines StatsImageLines(const TDbStats& Stats);

} // namespace qf
