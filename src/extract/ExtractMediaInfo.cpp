// MediaInfo extractor: loads the library, runs one quick or deep parse per file (a second, deep one in
// smart mode when a wanted bit rate is missing) and converts the texts it returns.
#include "extract/ExtractMediaInfo.h"

#include "config/TextFormat.h"

#include <cstddef>
#include <type_traits>

namespace qf {

namespace {

// Indexes of the [Fields] switches this extractor consults.
enum : int {
    fDuration = 0,
    fContainer = 1,
    fDisplayAspectRatio = 2,
    fOverallBitrate = 3,
    fAlbum = 4,
    fTitle = 5,
    fPerformer = 6,
    fArtist = 7,
    fVideoCodec = 8,
    fVideoBitrate = 9,
    fWidth = 10,
    fHeight = 11,
    fVideoFps = 12,
    fVideoRotation = 13,
    fVideoFrameCount = 14,
    fAudioCodec = 16,
    fAudioStreamCount = 17,
    fAudioBitrate = 18,
    fAudioFormat = 19,
    fAudioBrMode = 20,
    fTrackNumber = 21,
    fAudioSamplingRate = 22,
    fAudioChannels = 23,
    fAudioFmtEndianness = 24,
    fAudioFmtSign = 25,
    fAudioResolution = 26,
    fAudioLangCode = 27,
    fRecordedDate = 28,
    fAllAudioAsString = 29,
};

constexpr int InfoText = 1;     // the value as text
constexpr int SearchByName = 0; // the parameter is a name

// The folder part of a path with its trailing slash kept, so that folder plus bare name rebuilds
// the path: "/cfg/lib.so" gives "/cfg/". A path with no slash gives an empty text, which the
// constructor takes as "no folder to compare".
std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Keeps the low 32 bits and reads them as signed, so no out-of-range conversion happens:
// 5,000,000,000 becomes 705,032,704.
int32_t Low32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// Encodes one code point as UTF-8 in one to four bytes, chosen by its size. U+00E9 becomes 0xC3
// 0xA9. Callers must already have replaced surrogates and values past U+10FFFF.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Closes and deletes a library handle on every path.
struct THandleGuard {
    // Set only by ExtractPass, right after ApiNew succeeds, so the destructor always has a real
    // handle to close before it deletes it.
    void* Handle;
    void (*Close)(void*);
    void (*Delete)(void*);
    ~THandleGuard() {
        Close(Handle);
        Delete(Handle);
    }
};

} // namespace

// The lead byte gives the sequence length and its payload bits. Each continuation byte must match
// 10xxxxxx and adds six bits. A bad or cut-off sequence produces one U+FFFD, and decoding moves on
// by a single byte.
std::wstring Utf8ToWide(const std::string& s) {
    std::wstring out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        // Zero marks a byte that cannot start a sequence: a stray continuation byte or 0xF8 and
        // above. Such a byte always fails the check below.
        int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not characters.
        static constexpr char32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        // Example: 0xC0 0x80 decodes to 0, which is below minimum[2] = 0x80. That makes it an
        // overlong form, so it is rejected.
        if (ok && (cp < minimum[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)) ok = false;
        if (!ok) {
            out += static_cast<wchar_t>(0xFFFD);
            // Only the lead byte is skipped, so the bytes after a broken sequence are read again
            // as possible lead bytes.
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += len;
    }
    return out;
}

// A null pointer gives an empty text. Each unit is read through the unsigned type first, so a
// negative wchar_t becomes a large value past U+10FFFF and then U+FFFD.
std::string WideToUtf8(const wchar_t* s) {
    std::string out;
    if (!s) return out;
    for (; *s; ++s) {
        auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(*s));
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
        AppendUtf8(out, c);
    }
    return out;
}

// Reads digits until the first non-digit: "1500 kb/s" gives 1500. Text starting with a space or a
// sign, such as "-5", gives 0.
int64_t ParseLeadingInt64(const std::string& s) {
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<uint64_t>(c - '0'); // wraps like the 64-bit arithmetic it stands for
    }
    return static_cast<int64_t>(v);
}

// Copies the settings from Config once, here, for the whole life of the extractor.
TMediaInfoExtractor::TMediaInfoExtractor(const std::string& dllPath)
    : TMediaInfoExtractor(dllPath, Config.Fields, Config.ParseSpeed, Config.IniPath) {}

TMediaInfoExtractor::TMediaInfoExtractor(const std::string& dllPath,
                                         const std::array<bool, FieldCount>& fields, TParseSpeed parseSpeed,
                                         const std::string& iniPath)
    : Fields(fields), ParseSpeed(parseSpeed) {
    bool loaded = LibHandle.Load(dllPath);
    if (!loaded) {
        // A bare name in the INI file became "INI folder + name"; the distribution's library is then found
        // by the system's search under the bare name.
        const std::string folder = FolderOf(dllPath);
        const std::string iniFolder = FolderOf(iniPath);
        // Example: INI "/cfg/qf.ini" and library "/cfg/lib.so" share "/cfg/", so the retry loads
        // "lib.so" through the system search. A library in any other folder gets no retry.
        if (!folder.empty() && !iniFolder.empty() && folder == iniFolder) {
            const std::string bare = dllPath.substr(folder.size());
            if (!bare.empty()) loaded = LibHandle.Load(bare);
        }
    }
    // With no library, every Api pointer stays null and SpeedValue stays empty, so IsAvailable is
    // false.
    if (!loaded) return;
    ApiNew = reinterpret_cast<TApiNew>(LibHandle.Symbol("MediaInfo_New"));
    ApiOpen = reinterpret_cast<TApiOpen>(LibHandle.Symbol("MediaInfo_Open"));
    ApiGet = reinterpret_cast<TApiGet>(LibHandle.Symbol("MediaInfo_Get"));
    ApiOption = reinterpret_cast<TApiOption>(LibHandle.Symbol("MediaInfo_Option"));
    ApiClose = reinterpret_cast<TApiClose>(LibHandle.Symbol("MediaInfo_Close"));
    ApiDelete = reinterpret_cast<TApiDelete>(LibHandle.Symbol("MediaInfo_Delete"));
    // All six entry points are required; if only some resolve, the library is unloaded so that
    // later calls never use half an interface.
    if (!ApiNew || !ApiOpen || !ApiGet || !ApiOption || !ApiClose || !ApiDelete) {
        LibHandle.Unload();
        ApiNew = nullptr;
        ApiOpen = nullptr;
        ApiGet = nullptr;
        ApiOption = nullptr;
        ApiClose = nullptr;
        ApiDelete = nullptr;
        return;
    }
    // Accurate gives "1"; fast and smart both give "0", because smart starts with a quick pass.
    SpeedValue.assign(1, ParseSpeed == psAccurate ? '1' : '0');
}

TMediaInfoExtractor::~TMediaInfoExtractor() = default;

bool TMediaInfoExtractor::IsAvailable() {
    return LibHandle.Loaded() && ApiGet != nullptr;
}

bool TMediaInfoExtractor::Extract(const std::string& fileName, TVideoMeta& meta) {
    try {
        // The library would wait for ever on a FIFO and reads a folder as a set of files.
        if (!StatFile(fileName).IsRegular) return false;
        // Smart mode runs the deep "1" pass only when the quick pass succeeded and a wanted bit
        // rate is still 0. That pass resets meta as soon as it opens the file, so all its values
        // replace the quick ones.
        const bool first = ExtractPass(fileName, SpeedValue, meta);
        if (first && ParseSpeed == psSmart &&
            ((Fields[fVideoBitrate] && meta.VBitrateKbps == 0) ||
             (Fields[fAudioBitrate] && meta.ABitrateKbps == 0))) {
            // Its own result does not matter: a pass that fails before opening leaves Meta untouched.
            ExtractPass(fileName, "1", meta);
        }
        return first;
    } catch (...) {
        return false;
    }
}

// The library text is converted inside this same expression, because the next call on the handle
// may overwrite it.
std::string TMediaInfoExtractor::GetText(void* handle, int kind, int number, const wchar_t* parameter) {
    // The returned text lives only until the next call on the handle.
    return WideToUtf8(ApiGet(handle, kind, static_cast<size_t>(number), parameter, InfoText, SearchByName));
}

int64_t TMediaInfoExtractor::GetInt64(void* handle, int kind, int number, const wchar_t* parameter) {
    return ParseLeadingInt64(GetText(handle, kind, number, parameter));
}

// The nominal rate comes first; when it is missing, non-numeric or 0, the measured BitRate is
// used.
int64_t TMediaInfoExtractor::GetBitRate(void* handle, int kind) {
    int64_t v = GetInt64(handle, kind, 0, L"BitRate_Nominal");
    if (v <= 0) v = GetInt64(handle, kind, 0, L"BitRate");
    return v;
}

bool TMediaInfoExtractor::ExtractPass(const std::string& fileName, const std::string& speedValue,
                                      TVideoMeta& meta) {
    // A loaded library implies all Api pointers are set, because the constructor unloads it when
    // any symbol is missing.
    if (!LibHandle.Loaded()) return false;
    // The library takes names as wide texts, which cannot carry a name that is not UTF-8 (a Latin-1 name
    // from an old disk); such a file is opened here and named to the library by its descriptor.
    TReadOnlyFile byDescriptor;
    std::string openName = fileName;
    // byDescriptor stays open until the pass returns, so the descriptor path stays valid while the
    // library opens it.
    if (!IsValidUtf8(fileName)) {
        if (!byDescriptor.Open(fileName)) return false;
        openName = byDescriptor.DescriptorPath();
    }
    void* h = ApiNew();
    if (!h) return false;
    // From here on, every return and every exception closes and deletes the handle.
    THandleGuard guard{h, ApiClose, ApiDelete};
    // The parse speed must be set before the open call, which does the parsing.
    ApiOption(h, L"ParseSpeed", Utf8ToWide(speedValue).c_str());
    // Failing here leaves meta exactly as the caller passed it; Extract relies on this.
    if (ApiOpen(h, Utf8ToWide(openName).c_str()) == 0) return false;

    // Starts from defaults so that nothing from an earlier pass or scan survives.
    meta = TVideoMeta{};
    meta.Path = fileName;
    meta.Valid = true;

    // The helpers always ask for stream 0, so only the first stream of each kind is read.
    const auto on = [this](int index) { return Fields[index]; };
    const auto text = [&](int kind, const wchar_t* p) { return GetText(h, kind, 0, p); };
    const auto integer = [&](int kind, const wchar_t* p) { return GetInt64(h, kind, 0, p); };
    const auto decimal = [&](int kind, const wchar_t* p) {
        double v = 0;
        const std::string t = text(kind, p);
        // An empty or unparsable text both give 0.
        if (!t.empty() && !ParseDecimal(t, v)) v = 0;
        return v;
    };
    // Integer division truncates: 128,999 bit/s gives 128 kbps. Zero or a negative rate gives 0.
    const auto kbps = [](int64_t bitsPerSecond) {
        return bitsPerSecond > 0 ? Low32(bitsPerSecond / 1000) : 0;
    };
    const auto positive32 = [](int64_t v) { return v > 0 ? Low32(v) : 0; };

    // A zero or missing duration leaves DurationMs at its default.
    if (on(fDuration)) {
        int64_t v = integer(misGeneral, L"Duration");
        if (v > 0) meta.DurationMs = v;
    }
    if (on(fContainer)) meta.Container = text(misGeneral, L"Format");
    if (on(fOverallBitrate)) meta.OverallBitrateKbps = kbps(integer(misGeneral, L"OverallBitRate"));
    if (on(fAlbum)) meta.Album = text(misGeneral, L"Album");
    if (on(fTitle)) meta.Title = text(misGeneral, L"Title");
    if (on(fPerformer)) meta.Performer = text(misGeneral, L"Performer");
    if (on(fArtist)) meta.Artist = text(misGeneral, L"Artist");
    if (on(fTrackNumber)) meta.TrackNumber = text(misGeneral, L"Track/Position");
    if (on(fRecordedDate)) meta.RecordedDate = text(misGeneral, L"Recorded_Date");
    if (on(fAudioStreamCount)) meta.AudioStreamCount = positive32(integer(misGeneral, L"AudioCount"));
    if (on(fVideoBitrate)) meta.VBitrateKbps = kbps(GetBitRate(h, misVideo));
    if (on(fWidth)) meta.Width = positive32(integer(misVideo, L"Width"));
    if (on(fHeight)) meta.Height = positive32(integer(misVideo, L"Height"));
    if (on(fVideoCodec)) meta.VCodec = text(misVideo, L"Format/String");
    // This needs Width and Height from this pass, so it comes after them. If those switches are
    // off, the values it gets are the reset ones.
    if (on(fDisplayAspectRatio))
        meta.Dar = AspectRatioText(text(misVideo, L"DisplayAspectRatio/String"), meta.Width, meta.Height);
    if (on(fVideoFps)) meta.VideoFps = decimal(misVideo, L"FrameRate");
    if (on(fVideoFrameCount)) {
        int64_t v = integer(misVideo, L"FrameCount");
        if (v > 0) meta.VideoFrameCount = v;
    }
    if (on(fVideoRotation)) meta.VideoRotation = decimal(misVideo, L"Rotation");
    if (on(fAudioBitrate)) meta.ABitrateKbps = kbps(GetBitRate(h, misAudio));
    if (on(fAudioCodec)) meta.ACodec = text(misAudio, L"Format");
    if (on(fAudioFormat)) meta.AudioFormat = text(misAudio, L"Format/String");
    if (on(fAudioBrMode)) meta.AudioBrMode = text(misAudio, L"BitRate_Mode");
    if (on(fAudioSamplingRate)) meta.AudioSamplingRate = positive32(integer(misAudio, L"SamplingRate"));
    if (on(fAudioChannels)) meta.AudioChannels = positive32(integer(misAudio, L"Channel(s)"));
    if (on(fAudioFmtEndianness)) meta.AudioFmtEndianness = text(misAudio, L"Format_Settings_Endianness");
    if (on(fAudioFmtSign)) meta.AudioFmtSign = text(misAudio, L"Format_Settings_Sign");
    if (on(fAudioLangCode)) meta.AudioLangCode = text(misAudio, L"Language");
    if (on(fAudioResolution)) meta.AudioResolution = positive32(integer(misAudio, L"BitDepth"));
    if (on(fAllAudioAsString)) meta.AudioFmtMode = text(misAudio, L"Format_Settings_Mode");

    // Size and time are taken by name after parsing; they are left unchanged if the file is gone
    // by then.
    const TFileStat st = StatFile(fileName);
    if (st.Exists) {
        meta.Size = st.Size;
        meta.MTime = st.MTime;
    }
    // Stamps the end of this pass, so a second smart-mode pass gets its own time.
    meta.ScannedAt = static_cast<int64_t>(GetTickCount64());
    return true;
}

} // namespace qf
