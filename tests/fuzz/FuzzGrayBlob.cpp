// Fuzz target: the decoder of the gray images stored as blobs in the similarity database, with the sizes
// stored beside them (small, and negative ones too), and the resize that every decoded image goes through
// first.
#include "FuzzTarget.h"
#include "similar/GrayImage.h"

using namespace qf;
using namespace qf::fuzz;

QF_FUZZ_TARGET(gray_blob) {
    TTail tail(data, size);
    const int32_t w = static_cast<int8_t>(tail.Byte());
    const int32_t h = static_cast<int8_t>(tail.Byte());
    const std::string_view blob = tail.Rest();
    const TBytes bytes(blob.begin(), blob.end());

    TGrayImage img;
    img.Width = 3; // a stale image must not survive
    BytesToGray(bytes, w, h, img);
    QF_FUZZ_CHECK(GrayIntact(img));
    if (w < 0 || h < 0) {
        QF_FUZZ_CHECK(img.Width == 0 && img.Height == 0);
        return 0;
    }
    QF_FUZZ_CHECK(img.Width == w && img.Height == h);
    TBytes again;
    GrayToBytes(img, again);
    QF_FUZZ_CHECK(again.size() == static_cast<size_t>(w) * h);
    for (size_t i = 0; i < again.size(); ++i)
        QF_FUZZ_CHECK(again[i] == (i < bytes.size() ? bytes[i] : 0));

    TGrayImage small;
    ResizeGray(img, 8, 8, small);
    QF_FUZZ_CHECK(GrayIntact(small) && small.Width == 8 && small.Height == 8);
    return 0;
}
