// Frame grabbing, hashing and thumbnails through the ffmpeg program.
#include "similar/Fingerprint.h"

#include <chrono>

#include "platform/Platform.h"

namespace qf {

namespace {

// The files ffmpeg writes for one extraction live in a folder of their own inside the temporary folder,
// open to this user only: in a shared temporary folder another user could put a file or a link at the
// predictable name first and have ffmpeg write through it. Removed with its contents when the owner goes.
class TTempFolder {
public:
    TTempFolder() : Path(MakePrivateFolder(GetTempDirW(), TempFolderPrefix())) {}
    ~TTempFolder() { RemoveFolderTree(Path); }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    bool Ok() const { return !Path.empty(); }
    const std::string Path;
};

// A temporary file of the folder, created empty and exclusively, so ffmpeg always writes into a file of this
// user. Removed whenever the owner says so and at the latest when the owner goes, whichever way it leaves.
class TTempFile {
public:
    TTempFile(const TTempFolder& folder, const std::string& ext)
        : Name(MakeTempFileName(ext, folder.Path)), Created(folder.Ok() && CreateFileExclusive(Name)) {}
    ~TTempFile() { Remove(); }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;
    bool Ok() const { return Created; }
    void Remove() const {
        if (FileExists(Name)) DeleteFileNow(Name);
    }
    // Empty again before the next frame, so a failed grab never leaves the previous frame to be read.
    bool Renew() {
        Remove();
        Created = CreateFileExclusive(Name);
        return Created;
    }
    const std::string Name;

private:
    bool Created;
};

// The file's extension with its dot when it is plain letters and digits, else nothing.
std::string PlainExtension(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    const size_t slash = fileName.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot + 1 == fileName.size() || fileName.size() - dot > 17)
        return {};
    for (size_t i = dot + 1; i < fileName.size(); ++i) {
        const char c = fileName[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return {};
    }
    return fileName.substr(dot);
}

// ffmpeg takes some file names for patterns: its image reader opens "scan1.png" for "scan%d.png", also when
// the "%d" is in a folder's name. No option turns that off for every kind of file: "-pattern_type none" is
// refused by every other reader (the ones ffmpeg picks for most JPEG and PNG pictures included), forcing
// the image reader breaks GIF pictures, and a "file:" prefix is expanded all the same. So ffmpeg reads the
// file through a link of our own with a plain name, which keeps the file's extension when that is plain
// letters and digits, since ffmpeg picks its reader by it. The link goes with the folder.
class TMediaLink {
public:
    TMediaLink(const TTempFolder& folder, const std::string& fileName)
        : Name(folder.Path + "media" + PlainExtension(fileName)),
          Made(folder.Ok() && MakeLinkTo(fileName, Name)) {}
    bool Ok() const { return Made; }
    const std::string Name;

private:
    const bool Made;
};

// A grab that gave nothing is made once more the other way (attempt(true)), unless that cannot help: no
// other way for it, a cancel, or a first run that reached the time-out (the other way decodes more, not
// less).
template <class TAttempt>
bool GrabWithSecondWay(bool hasSecondWay, uint32_t timeoutMs, const std::atomic<bool>* abort,
                       TAttempt attempt) {
    const auto start = std::chrono::steady_clock::now();
    if (attempt(false)) return true;
    if (!hasSecondWay || (abort && abort->load())) return false;
    const auto took = std::chrono::steady_clock::now() - start;
    if (took >= std::chrono::milliseconds(timeoutMs)) return false;
    return attempt(true);
}

const char* const ThumbFilter =
    "scale=64:64:force_original_aspect_ratio=decrease,pad=64:64:(ow-iw)/2:(oh-ih)/2";

std::string ScaleFilter(int32_t w, int32_t h) {
    return "scale=" + std::to_string(w) + ":" + std::to_string(h) + ",format=rgb24";
}

std::string SeekText(int32_t pct, int64_t durationMs) {
    return FloatToStrDot(static_cast<double>(PctToMs(pct, durationMs)) / 1000, 3);
}

bool IsPerFrameMode(TThumbMode mode) {
    return mode == tmCutEnds || mode == tmStartEnd2;
}

} // namespace

TArgList ImageFrameArgs(const std::string& ffmpegExe, const std::string& fileName, int32_t w, int32_t h,
                        const std::string& ppmName) {
    return {ffmpegExe, "-v",  "error",           "-nostdin", "-y",     "-i",      fileName, "-frames:v",
            "1",       "-vf", ScaleFilter(w, h), "-f",       "image2", "-vcodec", "ppm",    ppmName};
}

TArgList VideoFrameArgs(const std::string& ffmpegExe, const std::string& fileName, int32_t pct,
                        int64_t durationMs, int32_t w, int32_t h, const std::string& ppmName,
                        bool seekAfterInput) {
    const std::string seek = SeekText(pct, durationMs);
    TArgList args = {ffmpegExe, "-v", "error", "-nostdin", "-y"};
    if (!seekAfterInput) args.insert(args.end(), {"-ss", seek});
    args.insert(args.end(), {"-i", fileName});
    if (seekAfterInput) args.insert(args.end(), {"-ss", seek});
    args.insert(args.end(), {"-an", "-frames:v", "1", "-vf", ScaleFilter(w, h), "-f", "image2", "-vcodec",
                             "ppm", ppmName});
    return args;
}

TArgList GrayThumbArgs(const std::string& ffmpegExe, const std::string& ppmName, const std::string& jpgName) {
    return {ffmpegExe, "-v",        "error", "-nostdin", "-y",      "-i",    ppmName, "-frames:v", "1",
            "-vf",     ThumbFilter, "-f",    "image2",   "-vcodec", "mjpeg", "-q:v",  "3",         jpgName};
}

TArgList MediaThumbArgs(const std::string& ffmpegExe, const std::string& fileName, bool isImage,
                        int64_t durationMs, const std::string& jpgName, bool seekAfterInput) {
    TArgList args = {ffmpegExe, "-v", "error", "-nostdin", "-y"};
    const bool seeks = !isImage && durationMs > 1000;
    if (seeks && !seekAfterInput) {
        args.push_back("-ss");
        args.push_back(SeekText(30, durationMs));
    }
    args.push_back("-i");
    args.push_back(fileName);
    if (seeks && seekAfterInput) {
        args.push_back("-ss");
        args.push_back(SeekText(30, durationMs));
    }
    for (const char* a :
         {"-frames:v", "1", "-vf", ThumbFilter, "-f", "image2", "-vcodec", "mjpeg", "-q:v", "3"})
        args.push_back(a);
    args.push_back(jpgName);
    return args;
}

std::vector<TArgList> FingerprintFrameArgs(const std::string& fileName, const std::string& ffmpegExe,
                                           bool isImage, int64_t durationMs, int32_t srcWidth,
                                           int32_t srcHeight, TThumbMode mode, int32_t cellSize,
                                           const std::string& ppmName, bool seekAfterInput) {
    int32_t w = 0, h = 0;
    FitFrameSize(cellSize, srcWidth, srcHeight, w, h);
    std::vector<TArgList> runs;
    if (isImage) {
        runs.push_back(ImageFrameArgs(ffmpegExe, fileName, w, h, ppmName));
        return runs;
    }
    for (int32_t pct : ThumbPositions(mode))
        runs.push_back(VideoFrameArgs(ffmpegExe, fileName, pct, durationMs, w, h, ppmName, seekAfterInput));
    return runs;
}

bool ExtractFingerprint(const std::string& fileName, const std::string& ffmpegExe, bool isImage,
                        int64_t durationMs, int32_t srcWidth, int32_t srcHeight, TThumbMode mode,
                        int32_t cellSize, int32_t graySize, TFpHashArr& hashes, TFpGrayArr& grays,
                        int32_t& count, TGrayImage& thumbGray, const std::atomic<bool>* abort,
                        uint32_t timeoutMs) {
    count = 0;
    thumbGray = TGrayImage();
    TTempFolder folder;
    TTempFile ppm(folder, ".ppm");
    TMediaLink media(folder, fileName);
    if (!ppm.Ok() || !media.Ok()) return false;
    const std::vector<TArgList> runs = FingerprintFrameArgs(media.Name, ffmpegExe, isImage, durationMs,
                                                            srcWidth, srcHeight, mode, cellSize, ppm.Name);
    const std::vector<TArgList> secondRuns = FingerprintFrameArgs(
        media.Name, ffmpegExe, isImage, durationMs, srcWidth, srcHeight, mode, cellSize, ppm.Name, true);
    // Frame i, from an empty file, so a failed run never leaves an earlier frame to be read.
    auto grab = [&](size_t i, TGrayImage& frame) {
        return GrabWithSecondWay(!isImage, timeoutMs, abort, [&](bool secondWay) {
            return ppm.Renew() && RunProcessWait(secondWay ? secondRuns[i] : runs[i], timeoutMs, abort) &&
                   LoadPpmAsGray(ppm.Name, frame);
        });
    };

    if (isImage) {
        TGrayImage frame;
        if (!grab(0, frame)) return false;
        count = 1;
        hashes[0] = ComputePHash(frame);
        ResizeGray(frame, graySize, graySize, grays[0]);
        thumbGray = std::move(frame);
        return hashes[0] != 0;
    }

    std::vector<TGrayImage> frames(runs.size());
    if (IsPerFrameMode(mode)) {
        count = static_cast<int32_t>(runs.size());
        for (size_t i = 0; i < runs.size(); ++i) {
            grab(i, frames[i]);
            const bool stop = abort && abort->load();
            ppm.Remove();
            if (stop) break;
        }
        bool any = false;
        for (int32_t i = 0; i < count; ++i) {
            hashes[i] = ComputePHash(frames[i]);
            ResizeGray(frames[i], graySize, graySize, grays[i]);
            any = any || hashes[i] != 0;
        }
        if (any) thumbGray = std::move(frames[0]);
        return any;
    }

    for (size_t i = 0; i < runs.size(); ++i)
        if (!grab(i, frames[i])) return false;
    int32_t cols = 0, rows = 0;
    ThumbModeGrid(mode, cols, rows);
    TGrayImage mosaic;
    ComposeMosaic(frames, cols, rows, mosaic);
    count = 1;
    hashes[0] = ComputePHash(mosaic);
    ResizeGray(mosaic, graySize, graySize, grays[0]);
    thumbGray = std::move(mosaic);
    return hashes[0] != 0;
}

bool GrayToThumbJpeg(const TGrayImage& img, const std::string& ffmpegExe, TBytes& jpeg,
                     const std::atomic<bool>* abort, uint32_t timeoutMs) {
    jpeg.clear();
    if (img.Width <= 0 || img.Height <= 0) return false;
    TTempFolder folder;
    TTempFile ppm(folder, ".ppm");
    TTempFile jpg(folder, ".jpg");
    if (!ppm.Ok() || !jpg.Ok() || !SaveGrayAsPpm(img, ppm.Name)) return false;
    if (!RunProcessWait(GrayThumbArgs(ffmpegExe, ppm.Name, jpg.Name), timeoutMs, abort)) return false;
    return ReadFileBytes(jpg.Name, jpeg);
}

bool ExtractThumbJpeg(const std::string& fileName, const std::string& ffmpegExe, bool isImage,
                      int64_t durationMs, TBytes& jpeg, const std::atomic<bool>* abort, uint32_t timeoutMs) {
    jpeg.clear();
    TTempFolder folder;
    TTempFile jpg(folder, ".jpg");
    TMediaLink media(folder, fileName);
    if (!jpg.Ok() || !media.Ok()) return false;
    const bool seeks = !isImage && durationMs > 1000;
    return GrabWithSecondWay(seeks, timeoutMs, abort, [&](bool secondWay) {
        return jpg.Renew() &&
               RunProcessWait(MediaThumbArgs(ffmpegExe, media.Name, isImage, durationMs, jpg.Name, secondWay),
                              timeoutMs, abort) &&
               ReadFileBytes(jpg.Name, jpeg);
    });
}

} // namespace qf
