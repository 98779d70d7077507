// The texts of the Overview page, built from one statistics query: the summary block and the lines of the
// Video, Audio and Image pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/CacheDb.h"

namespace qf {

using TTextLines = std::vector<std::string>;

// The scan ages are measured against Now, a tick count as the stamps are.
TTextLines StatsSummaryLines(const TDbStats& Stats, uint64_t Now);
TTextLines StatsVideoLines(const TDbStats& Stats);
// Shares are of all entries, since the audio counts include the sound of video files.
TTextLines StatsAudioLines(const TDbStats& Stats);
TTextLines StatsImageLines(const TDbStats& Stats);

} // namespace qf
