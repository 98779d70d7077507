// Writes the seed corpus of the fuzz targets from the fixtures the tests make: qf_fuzz_seeds <folder> fills
// <folder>/<target>/ (the checked-in corpus is tests/fuzz/corpus).
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "extract/ExtractFfprobe.h"
#include "extract/ExtractImage.h"
#include "scan/HelperProtocol.h"
#include "similar/GrayImage.h"
#include "similar/PpmFile.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

using namespace qf;
using namespace qf::test;
namespace fs = std::filesystem;

namespace {

// Folder under which each target gets its own subfolder; main sets it before any seed function
// runs, so Seed is only correct after that.
fs::path Out;

// Any failed write ends the program with status 1 rather than leaving a corpus with seeds quietly
// missing.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
    if (!WriteBytes((Out / target / name).string(), bytes)) {
        std::fprintf(stderr, "cannot write %s/%s\n", target.c_str(), name.c_str());
        std::exit(1);
    }
}

// One input part as the targets cut them from the end: the bytes, then their length.
std::string Part(const std::string& bytes) {
    // The length goes in a single char after the bytes, so a target cutting from the end reads the
    // length first and then that many bytes: Part("de") is "de\x02".
    return bytes + static_cast<char>(bytes.size());
}

// An INI file followed by the write and the entry it must leave alone (see the INI target).
std::string IniInput(const std::string& text, const std::string& section, const std::string& key,
                     const std::string& value, const std::string& otherSection, const std::string& otherKey) {
    // Parts are appended in reverse of the order the INI target takes them, because the last one
    // appended is the first cut from the end: section comes off first, otherKey last, and the INI
    // text is the rest.
    return text + Part(otherKey) + Part(otherSection) + Part(value) + Part(key) + Part(section);
}

void IniSeeds() {
    const std::string defaults = ReadWholeFile(QF_TEST_SOURCE_DIR "/tests/config/data/NewIniDefaults.ini");
    // The write and the untouched entry share a section, so the write must change one key and
    // leave its neighbour alone.
    Seed("ini", "defaults", IniInput(defaults, "Settings", "Language", "de", "Settings", "DbPath"));
    const std::string crlf = "\xEF\xBB\xBF; plugin settings\r\n[Settings]\r\nKeyStrategy = \"hash\"\r\n"
                             "Backend='ffprobe'\r\n\r\n[Folders]\r\nFolder0=/media/a\r\n[settings]\r\nx=1";
    // The byte order mark, CRLF line ends, quoted values and section and key names in a different
    // letter case from the file all reach the reader's matching rules.
    Seed("ini", "bom-crlf", IniInput(crlf, "folders", "Folder1", "/media/b", "SETTINGS", "backend"));
    const std::string damaged = "key before any section=1\n[Broken\nk=v\n[Ok]\n\xFF\xFE=bad\nk = \t v \t\n"
                                "no equals sign\n[Ok ]\nk=second\r";
    Seed("ini", "damaged", IniInput(damaged, "Ok", "k", "new value", "Broken", "k"));
    Seed("ini", "new-section", IniInput("[A]\na=1", "B", "b", "'quoted'", "A", "a"));
}

void CatalogueSeeds() {
    // The key is the last part and so is cut first, with the English text before it, matching the
    // order in CheckCatalogue.
    Seed("catalogue_po", "de",
         ReadWholeFile(QF_TEST_SOURCE_DIR "/tests/ui/data/QuillfinTool.de.po") + Part("Refresh") +
             Part("ustrings.rsbtnrefresh"));
    const std::string tricky = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                               "#: ustrings.rsa ustrings.rsb\nmsgctxt \"ustrings.rsc\"\nmsgid \"A\"\n"
                               "msgstr \"\"\n\"Zeile \\303\\244\\n\"\n  \"\\x41\\t\\\"\\\\\"\n"
                               "#, fuzzy\nmsgid \"F\"\nmsgstr \"f\"\n\n"
                               "msgid \"%d file\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"%d Datei\"\n"
                               "#~ msgid \"Old\"\n#~ msgstr \"Alt\"\n";
    Seed("catalogue_po", "escapes", tricky + Part("A") + Part("USTRINGS.RSB"));
    const std::string mo = ReadWholeFile(QF_TEST_SOURCE_DIR "/tests/ui/data/QuillfinTool.de.mo");
    Seed("catalogue_mo", "de", mo + Part("Refresh") + Part("ustrings.rsbtnrefresh"));
    // The same catalogue in the other byte order: every 32-bit field of the header and the tables swapped.
    std::string swapped = mo;
    // The .mo header keeps its string count at byte 8; only the low 16 bits are read here,
    // little-endian, which covers the catalogue in the fixture.
    const uint32_t count = static_cast<uint8_t>(mo[8]) | static_cast<uint8_t>(mo[9]) << 8;
    // Swaps every 32-bit word in the 28-byte header and the two tables of 8 bytes per string; with
    // a count of 10 that is 28 + 160 = 188 bytes, or 47 words. The string bytes stay as they are,
    // and the size check stops at the end of a short file.
    for (size_t i = 0; i + 4 <= 28 + 16 * size_t{count} && i + 4 <= swapped.size(); i += 4)
        std::swap(swapped[i], swapped[i + 3]), std::swap(swapped[i + 1], swapped[i + 2]);
    // An empty key with the English text "Path" covers lookup with no context.
    Seed("catalogue_mo", "de-big-endian", swapped + Part("Path") + Part(""));
}

// The header readers look at the first few dozen bytes; pixels behind them only slow the fuzzer down.
std::string Head(const std::string& file) {
    // Anything shorter than 1024 bytes is kept whole.
    return file.substr(0, 1024);
}

void ImageSeeds() {
    Seed("png", "rgb", Head(MakePng({})));
    TPngOptions png;
    png.Phys = true;
    png.TextChunksBefore = 2;
    png.ColourType = 6;
    png.BitDepth = 16;
    Seed("png", "phys-text-rgba16", Head(MakePng(png)));
    png = {};
    png.Phys = true;
    png.PhysAfterIdat = true;
    png.ColourType = 3;
    Seed("png", "phys-after-idat", Head(MakePng(png)));

    Seed("bmp", "rgb24", Head(MakeBmp({})));
    TBmpOptions bmp;
    bmp.TopDown = true;
    bmp.Bpp = 32;
    bmp.PpmX = 3780;
    bmp.PpmY = 2835;
    Seed("bmp", "top-down-dpi", Head(MakeBmp(bmp)));

    Seed("gif", "gif89a", Head(MakeGif({})));
    TGifOptions gif;
    gif.Gif87a = true;
    gif.Width = 300;
    Seed("gif", "gif87a", Head(MakeGif(gif)));

    for (auto [kind, name] :
         {std::pair{TWebpKind::Lossy, "lossy"}, std::pair{TWebpKind::Lossless, "lossless"},
          std::pair{TWebpKind::Extended, "extended"}}) {
        TWebpOptions webp;
        webp.Kind = kind;
        // Only the lossy kind carries scaling bits; the WebP seeds are written whole, without
        // Head.
        webp.ScaleBits = kind == TWebpKind::Lossy ? 2 : 0;
        Seed("webp", name, MakeWebp(webp));
    }

    Seed("jpeg", "jfif-dpi", MakeJpeg({}));
    TJpegOptions jpeg;
    jpeg.Progressive = true;
    jpeg.Components = 1;
    jpeg.JfifUnits = 2;
    Seed("jpeg", "progressive-gray-dpcm", MakeJpeg(jpeg));
    jpeg = {};
    jpeg.Jfif = false;
    Seed("jpeg", "no-jfif", MakeJpeg(jpeg));
    TTempDir dir;
    const std::string camera = dir.Write("camera.jpg", MakeJpeg({}));
    // The camera seed is only added if the EXIF block could be written into the temporary JPEG.
    if (WriteExif(camera, CameraExif())) Seed("jpeg", "camera-exif", ReadWholeFile(camera));
}

void FfprobeSeeds() {
    TFfprobeExtractor ffprobe("ffprobe");
    // Without ffprobe or the clips there is no ffprobe corpus at all, so the run stops instead of
    // skipping these seeds.
    if (!ffprobe.IsAvailable() || MediaClips().empty()) {
        std::fprintf(stderr, "no ffprobe or no clips: %s\n", MediaClipsError().c_str());
        std::exit(1);
    }
    for (TClipKind kind : {TClipKind::Mp4, TClipKind::Mkv, TClipKind::Mp3, TClipKind::Wav}) {
        std::string out;
        if (!ffprobe.RunFfprobe(Clip(kind).Path, out)) continue;
        // The tail asks for the video stream and a key of it.
        Seed("ffprobe", "clip-" + Clip(kind).Extension,
             out + '\x01' + '\0' + Part("") + Part("video") + Part("codec_name"));
    }
}

TGrayImage Gradient(int32_t w, int32_t h) {
    TGrayImage img;
    img.Width = w;
    img.Height = h;
    // Pixel i is (i * 37) % 256, so pixel 7 is 259 % 256 = 3 and neighbouring pixels differ.
    for (int32_t i = 0; i < w * h; ++i)
        img.Pixels.push_back((i * 37) % 256);
    return img;
}

void GraySeeds() {
    TTempDir dir;
    const std::string ppm = dir.File("frame.ppm");
    if (SaveGrayAsPpm(Gradient(8, 6), ppm)) Seed("ppm", "gray-8x6", ReadWholeFile(ppm));
    // Width 2, height 1 and maxval 15, with comments between the fields and a carriage return as
    // the single blank after maxval, followed by exactly 2 × 1 × 3 = 6 pixel bytes.
    Seed("ppm", "comments-maxval", "P6 # made by hand\n2 # width\n1\n15\r\x0F\x00\x00\x00\x0F\x00");

    TBytes blob;
    GrayToBytes(Gradient(16, 16), blob);
    // Sizes as the database stores them beside the blob: height, then width, last.
    Seed("gray_blob", "16x16", std::string(blob.begin(), blob.end()) + '\x10' + '\x10');
    // Height 9 and width 12 ask for 108 pixels from only 20 bytes; the target expects the missing
    // ones to decode as 0.
    Seed("gray_blob", "short-blob", std::string(blob.begin(), blob.begin() + 20) + '\x09' + '\x0C');
}

// Real answers, as a helper sends them: its records of clips read by ffprobe and of a camera's JPEG.
void HelperSeeds() {
    std::vector<THelperAnswer> answers;
    TFfprobeExtractor ffprobe("ffprobe");
    for (TClipKind kind : {TClipKind::Mp4, TClipKind::Mp3}) {
        THelperAnswer a;
        a.Read = ffprobe.Extract(Clip(kind).Path, a.Meta);
        if (a.Read) answers.push_back(a);
    }
    TTempDir dir;
    const std::string camera = dir.Write("camera.jpg", MakeJpeg({}));
    THelperAnswer photo;
    photo.Read = WriteExif(camera, CameraExif()) && TImageExtractor().Extract(camera, photo.Meta);
    if (photo.Read) answers.push_back(photo);
    // Both clips and the photo must be read, or the stream seed would hold fewer real answers than
    // it is meant to.
    if (answers.size() != 3) {
        std::fprintf(stderr, "cannot read the clips and the photo for the helper's answers\n");
        std::exit(1);
    }
    Seed("helper_answer", "answer-photo", EncodeAnswer(photo));
    Seed("helper_answer", "answer-not-read", EncodeAnswer({}));
    // An answer that was not read, with EACCES in its third field.
    Seed("helper_answer", "answer-not-opened", EncodeAnswer({false, {}, EACCES}));
    Seed("helper_answer", "request-media", EncodeRequest({THelperJob::Media, Clip(TClipKind::Mp4).Path}));
    // A helper's whole output: the hello, then one answer per request.
    std::string stream = FrameBytes(EncodeHello({}));
    for (const THelperAnswer& a : answers)
        stream += FrameBytes(EncodeAnswer(a));
    stream += FrameBytes(EncodeAnswer({}));
    stream += FrameBytes(EncodeAnswer({false, {}, EACCES}));
    Seed("helper_answer", "hello-and-answers", stream);
}

} // namespace

// Writes the seeds of every group in turn; a wrong argument count exits with 2, and a failed write
// or missing tool exits with 1 from inside a seed function.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qf_fuzz_seeds <folder>\n");
        return 2;
    }
    Out = argv[1];
    IniSeeds();
    CatalogueSeeds();
    ImageSeeds();
    FfprobeSeeds();
    GraySeeds();
    HelperSeeds();
    return 0;
}
