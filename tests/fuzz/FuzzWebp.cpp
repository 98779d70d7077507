// Fuzz target: the Webp header reader.
#include "FuzzImageHeader.h"

QF_FUZZ_TARGET(webp) {
    return qf::fuzz::CheckHeaderReader(qf::ReadWebpInfo, data, size);
}
