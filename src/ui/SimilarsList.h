// The Similars page's row model and its pictures: what each list row stands for, the 48 x 48 images of the
// file rows, the thumbnail rendering and the picture box of the previews.
#pragma once

#include <QCache>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "similar/GrayImage.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace qf {

// One row of the pair list: a pair's header (Kind 0, nothing else set) or one of its files (Kind 1).
struct TSimRowInfo {
    uint8_t Kind = 0;
    std::string Path;
    int64_t MTime = 0; // FILETIME of the last write; 0 when it could not be read
    int64_t Size = 0;
    double Score = 0; // the pair's score, 0..1
    int64_t DurationMs = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t VBitrateKbps = 0;
};
using TSimRowArr = std::vector<TSimRowInfo>;

// The item data value of a pair's header row; file rows carry their image index (0 or more).
constexpr int SimHeaderTag = -1;

// One image per file row, in file-row order. It keeps the stored JPEG of each row and draws it only when
// the row is painted, so a long list fills without decoding thousands of thumbnails nobody looks at; the
// drawn images of recently painted rows are kept.
class TSimImageList {
public:
    TSimImageList(int W, int H);
    int Width() const { return W; }
    int Height() const { return H; }
    int Count() const { return static_cast<int>(Jpegs.size()); }
    void Clear();
    // Adds the image of the next file row; no bytes give a blank image. Its index.
    int Add(TBytes Jpeg);
    // The image with the index; a null pixmap outside the list.
    QPixmap Image(int Index) const;

private:
    int W;
    int H;
    std::vector<TBytes> Jpegs;
    mutable QCache<int, QPixmap> Drawn;
};

// A W x H picture with the JPEG stretched over all of it (its proportions not kept); transparent where
// there are no bytes or they cannot be decoded.
QImage MakeThumbBitmap(const TBytes& Bytes, int W, int H);

// Size and last write time (FILETIME) of a file on disk; both 0 and false when it cannot be read.
bool GetFileSizeTime(const std::string& Path, int64_t& Size, int64_t& MTime);

// An image control: draws its picture scaled to fit, keeping the proportions, from its top left corner.
class TPictureBox : public QWidget {
public:
    explicit TPictureBox(QWidget* Parent = nullptr);
    void SetPicture(const QImage& Picture);
    const QImage& Picture() const { return Shown; }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    QImage Shown;
};

} // namespace qf
