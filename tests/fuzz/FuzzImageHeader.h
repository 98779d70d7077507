// What the fuzz targets of the four image header readers check, on the input as a file.
#pragma once

#include "FuzzTarget.h"
#include "extract/ImageHeaders.h"

namespace qf::fuzz {

inline int CheckHeaderReader(bool (*read)(const std::string&, TVideoMeta&), const uint8_t* data,
                             size_t size) {
    TVideoMeta meta;
    if (read(AsFile(data, size), meta)) {
        QF_FUZZ_CHECK(meta.ImgWidth > 0);
        QF_FUZZ_CHECK(meta.ImgPixels == int64_t{meta.ImgWidth} * meta.ImgHeight);
    }
    return 0;
}

} // namespace qf::fuzz
