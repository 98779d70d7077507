// Entry of the extraction helper program that a scan starts beside itself.
#include "scan/ExtractHelper.h"

int main(int argc, char** argv) {
    return qf::RunExtractHelper(argc, argv);
}
