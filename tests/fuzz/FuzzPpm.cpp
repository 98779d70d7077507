// Fuzz target: the PPM (P6) reader of the frames ffmpeg writes, and the writer reading back what it wrote.
#include "FuzzTarget.h"
#include "similar/PpmFile.h"

#include <cmath>

using namespace qf;
using namespace qf::fuzz;

QF_FUZZ_TARGET(ppm) {
    const std::string& path = AsFile(data, size);
    TGrayImage img;
    if (!LoadPpmAsGray(path, img)) {
        QF_FUZZ_CHECK(img.Width == 0 && img.Height == 0 && img.Pixels.empty());
        return 0;
    }
    QF_FUZZ_CHECK(img.Width > 0 && img.Height > 0 && GrayIntact(img));
    TBytes bytes;
    GrayToBytes(img, bytes);
    // Writing into the same in-memory file replaces the input, so the round trip needs no folder.
    QF_FUZZ_CHECK(SaveGrayAsPpm(img, path));
    TGrayImage back;
    QF_FUZZ_CHECK(LoadPpmAsGray(path, back));
    QF_FUZZ_CHECK(back.Width == img.Width && back.Height == img.Height);
    for (size_t i = 0; i < bytes.size(); ++i)
        QF_FUZZ_CHECK(std::fabs(back.Pixels[i] - bytes[i]) < 1e-6);
    return 0;
}
