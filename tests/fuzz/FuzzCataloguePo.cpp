// Fuzz target: the .po catalogue reader.
#include "FuzzCatalogue.h"

QF_FUZZ_TARGET(catalogue_po) {
    qf::fuzz::CheckCatalogue(data, size, false);
    return 0;
}
