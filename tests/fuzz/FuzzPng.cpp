// Fuzz target: the Png header reader.
#include "FuzzImageHeader.h"

QF_FUZZ_TARGET(png) {
    return qf::fuzz::CheckHeaderReader(qf::ReadPngInfo, data, size);
}
