// Fuzz target: the Gif header reader.
#include "FuzzImageHeader.h"

QF_FUZZ_TARGET(gif) {
    return qf::fuzz::CheckHeaderReader(qf::ReadGifInfo, data, size);
}
