// Fuzz target: the Bmp header reader.
#include "FuzzImageHeader.h"

QF_FUZZ_TARGET(bmp) {
    return qf::fuzz::CheckHeaderReader(qf::ReadBmpInfo, data, size);
}
