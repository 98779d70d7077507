// Fuzz target: the compiled .mo catalogue reader.
#include "FuzzCatalogue.h"

QF_FUZZ_TARGET(catalogue_mo) {
    qf::fuzz::CheckCatalogue(data, size, true);
    return 0;
}
