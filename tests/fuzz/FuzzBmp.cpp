// Fuzz target: the Bmp header reader, on the input as a file.
#include "FuzzTarget.h"
#include "extract/ImageHeaders.h"

QF_FUZZ_TARGET(bmp) {
    qf::TVideoMeta meta;
    if (qf::ReadBmpInfo(qf::fuzz::AsFile(data, size), meta)) {
        QF_FUZZ_CHECK(meta.ImgWidth > 0);
        QF_FUZZ_CHECK(meta.ImgPixels == int64_t{meta.ImgWidth} * meta.ImgHeight);
    }
    return 0;
}
