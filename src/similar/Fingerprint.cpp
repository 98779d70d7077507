// Frame grabbing, hashing and thumbnails through the ffmpeg program.
#include "similar/Fingerprint.h"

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
                        int64_t durationMs, int32_t w, int32_t h, const std::string& ppmName) {
    return {ffmpegExe, "-v",     "error",   "-nostdin",  "-y",   "-ss", SeekText(pct, durationMs),
            "-i",      fileName, "-an",     "-frames:v", "1",    "-vf", ScaleFilter(w, h),
            "-f",      "image2", "-vcodec", "ppm",       ppmName};
}

TArgList GrayThumbArgs(const std::string& ffmpegExe, const std::string& ppmName, const std::string& jpgName) {
    return {ffmpegExe, "-v",        "error", "-nostdin", "-y",      "-i",    ppmName, "-frames:v", "1",
            "-vf",     ThumbFilter, "-f",    "image2",   "-vcodec", "mjpeg", "-q:v",  "3",         jpgName};
}

TArgList MediaThumbArgs(const std::string& ffmpegExe, const std::string& fileName, bool isImage,
                        int64_t durationMs, const std::string& jpgName) {
    TArgList args = {ffmpegExe, "-v", "error", "-nostdin", "-y"};
    if (!isImage && durationMs > 1000) {
        args.push_back("-ss");
        args.push_back(SeekText(30, durationMs));
    }
    args.push_back("-i");
    args.push_back(fileName);
    for (const char* a :
         {"-frames:v", "1", "-vf", ThumbFilter, "-f", "image2", "-vcodec", "mjpeg", "-q:v", "3"})
        args.push_back(a);
    args.push_back(jpgName);
    return args;
}

std::vector<TArgList> FingerprintFrameArgs(const std::string& fileName, const std::string& ffmpegExe,
                                           bool isImage, int64_t durationMs, int32_t srcWidth,
                                           int32_t srcHeight, TThumbMode mode, int32_t cellSize,
                                           const std::string& ppmName) {
    int32_t w = 0, h = 0;
    FitFrameSize(cellSize, srcWidth, srcHeight, w, h);
    std::vector<TArgList> runs;
    if (isImage) {
        runs.push_back(ImageFrameArgs(ffmpegExe, fileName, w, h, ppmName));
        return runs;
    }
    for (int32_t pct : ThumbPositions(mode))
        runs.push_back(VideoFrameArgs(ffmpegExe, fileName, pct, durationMs, w, h, ppmName));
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
    if (!ppm.Ok()) return false;
    const std::vector<TArgList> runs = FingerprintFrameArgs(fileName, ffmpegExe, isImage, durationMs,
                                                            srcWidth, srcHeight, mode, cellSize, ppm.Name);

    if (isImage) {
        TGrayImage frame;
        if (!RunProcessWait(runs[0], timeoutMs, abort) || !LoadPpmAsGray(ppm.Name, frame)) return false;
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
            if (ppm.Renew() && RunProcessWait(runs[i], timeoutMs, abort)) LoadPpmAsGray(ppm.Name, frames[i]);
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

    for (size_t i = 0; i < runs.size(); ++i) {
        if (!ppm.Renew() || !RunProcessWait(runs[i], timeoutMs, abort) || !LoadPpmAsGray(ppm.Name, frames[i]))
            return false;
    }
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
    if (!jpg.Ok()) return false;
    if (!RunProcessWait(MediaThumbArgs(ffmpegExe, fileName, isImage, durationMs, jpg.Name), timeoutMs, abort))
        return false;
    return ReadFileBytes(jpg.Name, jpeg);
}

} // namespace qf
