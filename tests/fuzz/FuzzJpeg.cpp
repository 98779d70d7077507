// Fuzz target: the JPEG readers that walk a file's markers (bits per pixel, the head that holds every header)
// and the JFIF density reader, on the input as a file.
#include "FuzzTarget.h"
#include "extract/ExtractImage.h"
#include "extract/ImageHeaders.h"

QF_FUZZ_TARGET(jpeg) {
    const std::string& path = qf::fuzz::AsFile(data, size);
    qf::TReadOnlyFile file = qf::OpenForReading(path);
    QF_FUZZ_CHECK(file.IsOpen());
    const int32_t bpp = qf::ReadJpegBitsPerPixel(file);
    QF_FUZZ_CHECK(bpp >= 0 && bpp <= 255 * 255);
    double dpiX = -1, dpiY = -1;
    if (qf::ReadJfifDensity(file, dpiX, dpiY))
        QF_FUZZ_CHECK(dpiX > 0 && dpiY > 0);
    else
        QF_FUZZ_CHECK(dpiX == 0 && dpiY == 0);
    qf::TExifBytes bytes;
    if (qf::ReadExifBytes(file, path, true, bytes)) {
        QF_FUZZ_CHECK(bytes.Size <= size);
        QF_FUZZ_CHECK(bytes.Size == 0 || std::equal(bytes.Data, bytes.Data + bytes.Size, data));
    }
    return 0;
}
