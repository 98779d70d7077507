// Gray images and the pure measures on them: box resize, the 64-bit DCT perceptual hash, block SSIM, the
// mosaic of several frames, the stored byte form and the frame size asked of the frame grabber.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qf {

// Gray images and JPEG thumbnails as stored in the similarity database.
using TBytes = std::vector<uint8_t>;

// Luma on the 0..255 scale, row-major: pixel (x, y) is Pixels[y * Width + x]. Pixels holds exactly
// Width x Height values, or the image is empty (0 x 0, no pixels); every operation here keeps that, and
// treats a record that breaks it as empty rather than reading past its pixels.
struct TGrayImage {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<double> Pixels;
};

// The gray image of each hash of one fingerprint; slot i belongs to hash i.
using TFpGrayArr = std::array<TGrayImage, 16>;

// 0 means "no hash" to every caller: an empty or flat image, a failed frame.
using TFpHashArr = std::array<uint64_t, 16>;

// True when Pixels holds exactly Width x Height values and neither side is negative.
bool GrayIntact(const TGrayImage& img);

int32_t PopCount64(uint64_t v);

// Box-average resize: each destination pixel is the mean of the source pixels its span covers (spans of
// neighbours overlap where the scale is not whole; a smaller source is enlarged by repetition). A source
// without pixels gives an all-zero image of the new size.
void ResizeGray(const TGrayImage& src, int32_t newW, int32_t newH, TGrayImage& dst);

// The 8 x 8 low frequencies of the DCT-II of the image shrunk to 32 x 32: bit v * 8 + u is set when
// coefficient (u, v) lies above the mean of the 63 coefficients other than (0, 0). 0 for an empty image or
// one whose shrunk values span less than 2.0.
uint64_t ComputePHash(const TGrayImage& img);

// Mean SSIM over whole non-overlapping blocks; 0 when the images differ in size, are empty, or no whole
// block fits.
double ComputeSSIM(const TGrayImage& a, const TGrayImage& b, int32_t blockSize);

// Frame i goes to column i mod cols, row i div cols; cells without a frame stay black. The cell size is
// that of the first frame; a frame of another size is clipped to its cell and frames beyond the grid are
// left out.
void ComposeMosaic(const std::vector<TGrayImage>& frames, int32_t cols, int32_t rows, TGrayImage& mosaic);

// One byte per pixel: rounded half to even, limited to 0..255 (not-a-number gives 0).
void GrayToBytes(const TGrayImage& img, TBytes& bytes);
// A blob shorter than w x h leaves the tail black; a longer one is cut. A negative side gives an empty
// image.
void BytesToGray(const TBytes& bytes, int32_t w, int32_t h, TGrayImage& img);

// The longer side becomes cellSize, the shorter one in proportion (rounded half to even), at least 16. A
// source without a size gives a cellSize square.
void FitFrameSize(int32_t cellSize, int32_t srcW, int32_t srcH, int32_t& w, int32_t& h);

} // namespace qf
