// Loading and saving the plugin's configuration, and the INI access the rest of the tool uses.
#include "config/Config.h"

#include <algorithm>
#include <charconv>

#include "config/TextFormat.h"
#include "platform/Platform.h"

namespace qf {

TPluginConfig Config;

// The position of each entry is the index into Config.Fields that both LoadConfig and SaveConfig
// use for that key, and its flag is the value used when the [Fields] key is absent. Inserting or
// moving an entry shifts which Fields slot a key lands in.
const std::array<TFieldKey, FieldCount> FieldKeys{{
    {"Duration", true},
    {"Container", true},
    {"DisplayAspectRatio", true},
    {"OverallBitrate", true},
    {"Album", false},
    {"Title", false},
    {"Performer", false},
    {"Artist", false},
    {"VideoCodec", true},
    {"VideoBitrate", true},
    {"Width", true},
    {"Height", true},
    {"VideoFPS", true},
    {"VideoRotation", false},
    {"VideoFrameCount", false},
    {"AllVideoAsString", false},
    {"AudioCodec", true},
    {"AudioStreamCount", false},
    {"AudioBitrate", true},
    {"AudioFormat", true},
    {"AudioBrMode", true},
    {"TrackNumber", false},
    {"AudioSamplingRate", false},
    {"AudioChannels", false},
    {"AudioFmtEndianness", false},
    {"AudioFmtSign", false},
    {"AudioResolution", false},
    {"AudioLangCode", false},
    {"RecordedDate", false},
    {"AllAudioAsString", false},
    {"ImgWidth", true},
    {"ImgHeight", true},
    {"ImgPixels", true},
    {"ImgOrientation", true},
    {"ImgBitsPerPixel", false},
    {"ImgRatio", false},
    {"ImgDPI", false},
    {"ImgParameters", false},
    {"PhotoShutterSpeed", false},
    {"PhotoFNumber", false},
    {"PhotoFocalLength35mm", false},
    {"PhotoISO", false},
    {"PhotoFlash", false},
    {"PhotoDateTimeOriginal", false},
    {"PhotoCamera", false},
    {"PhotoGPS", false},
    {"PhotoHasThumbnail", false},
    {"PhotoManufacturer", false},
}};

namespace {

// Section names of the INI file.
constexpr const char* General = "General";
constexpr const char* Fields = "Fields";
constexpr const char* Similar = "Similar";
constexpr const char* ReadAhead = "ReadAhead";
constexpr const char* RescanFolders = "RescanFolders";

// An int64_t needs at most 20 characters ("-9223372036854775808"), so the 24-byte buffer always
// holds the digits.
std::string DecimalText(int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// A bare file name lives in the INI file's folder; a path with a separator is taken as it stands.
std::string BesideIni(const std::string& value, const std::string& iniPath) {
    // Example: "cache.db" with iniPath "/home/u/q.ini" gives "/home/u/cache.db". An empty value
    // stays empty, and an iniPath without a separator leaves the value as it is.
    if (value.empty() || value.find_first_of("\\/") != std::string::npos) return value;
    return ExtractFilePathW(iniPath) + value;
}

// An out-of-range value falls back to the first name. For example, v = 7 with three names writes
// names[0].
template <size_t N> const char* NameOf(const std::array<const char*, N>& names, unsigned v) {
    return v < N ? names[v] : names[0];
}

} // namespace

std::string ExtensionListAsRead(const std::string& value, const char* defaultList) {
    // A value that reads as empty takes the default list. Either way the result is upper-cased in
    // ASCII.
    const std::string_view read = IniValueAsRead(value);
    return UpperAscii(std::string(read.empty() ? std::string_view(defaultList) : read));
}

TIniValueFault IniValueFault(std::string_view value) {
    // The checks run in this order, and the first one that hits is returned. The explicit length 3
    // is needed so the NUL byte is part of the set; a plain literal would end before it.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return ivfLineBreak;
    // A value that differs in size from its as-read form has something at its ends that reading
    // drops.
    if (IniValueAsRead(value).size() != value.size()) return ivfEnds;
    if (Utf8Prefix(value, IniValueMaxChars).size() < value.size()) return ivfTooLong;
    return ivfNone;
}

std::string PluginAppDataFolder() {
    std::string folder = AppDataFolder();
    if (folder.empty()) return {};
    // Example: "/home/u/.config" gives "/home/u/.config/TC_Quillfin/". The result is "" when there
    // is no AppData folder.
    if (folder.back() != '/') folder += '/';
    return folder + "TC_Quillfin/";
}

std::string GetEnvVarW(const std::string& name) {
    return GetEnv(name);
}

std::string ExtractFilePathW(const std::string& path) {
    // The trailing separator is kept: "a/b.ini" gives "a/", and a name without a separator gives
    // "".
    size_t p = path.find_last_of("\\/");
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

// ---- reads on a document in memory ----

std::string ReadIniStr(const TIniDocument& ini, const std::string& section, const std::string& key,
                       const std::string& defaultValue, size_t maxChars) {
    std::string value;
    // An absent key takes the default. Either way the result is cut to maxChars UTF-8 characters.
    if (!ini.Read(section, key, value)) value = defaultValue;
    return std::string(Utf8Prefix(value, maxChars));
}

bool ReadIniBool(const TIniDocument& ini, const std::string& section, const std::string& key,
                 bool defaultValue) {
    // The default goes in as "1" or "0" so an absent key reads back as it. Only "1", "TRUE" and
    // "YES", in any case, are true; "on" is false.
    std::string v = UpperAscii(ReadIniStr(ini, section, key, defaultValue ? "1" : "0"));
    return v == "1" || v == "TRUE" || v == "YES";
}

int32_t ReadIniInt(const TIniDocument& ini, const std::string& section, const std::string& key,
                   int32_t defaultValue) {
    int32_t v = defaultValue;
    // Text that does not parse as an integer, such as "abc", gives the default.
    if (!TryStrToInt(ReadIniStr(ini, section, key, DecimalText(defaultValue)), v)) v = defaultValue;
    return v;
}

// ---- reads and writes on the file ----

std::string ReadIniStr(const std::string& iniPath, const std::string& section, const std::string& key,
                       const std::string& defaultValue) {
    // Each of these loads the whole file again. Several keys are better read from one
    // TIniDocument.
    TIniDocument ini;
    ini.Load(iniPath);
    return ReadIniStr(ini, section, key, defaultValue);
}

bool ReadIniBool(const std::string& iniPath, const std::string& section, const std::string& key,
                 bool defaultValue) {
    TIniDocument ini;
    ini.Load(iniPath);
    return ReadIniBool(ini, section, key, defaultValue);
}

int32_t ReadIniInt(const std::string& iniPath, const std::string& section, const std::string& key,
                   int32_t defaultValue) {
    TIniDocument ini;
    ini.Load(iniPath);
    return ReadIniInt(ini, section, key, defaultValue);
}

bool WriteIniStr(const std::string& iniPath, const std::string& section, const std::string& key,
                 const std::string& value) {
    TIniDocument ini;
    // Only an existing file that cannot be read stops the write, so its other lines are not lost.
    // Otherwise the one key is set and the whole document saved.
    if (ini.Load(iniPath) == TIniDocument::lrUnreadable) return false;
    return ini.Write(section, key, value) && ini.Save(iniPath);
}

bool WriteIniBool(const std::string& iniPath, const std::string& section, const std::string& key,
                  bool value) {
    return WriteIniStr(iniPath, section, key, value ? "1" : "0");
}

bool WriteIniInt(const std::string& iniPath, const std::string& section, const std::string& key,
                 int32_t value) {
    return WriteIniStr(iniPath, section, key, DecimalText(value));
}

// ---- the configuration ----

namespace {

TDynStringW ReadRescanFolders(const TIniDocument& ini) {
    TDynStringW folders;
    // Keys are "1", "2", … and the first absent or empty one ends the list. With keys 1, 2 and 4
    // only two folders are read.
    for (int64_t i = 1;; ++i) {
        std::string folder = ReadIniStr(ini, RescanFolders, DecimalText(i), "");
        if (folder.empty()) break;
        folders.push_back(std::move(folder));
    }
    return folders;
}

} // namespace

bool ReadRescanFolders(const std::string& iniPath, TDynStringW& folders) {
    TIniDocument ini;
    // The folders are left untouched unless the file fully loaded.
    if (ini.Load(iniPath) != TIniDocument::lrLoaded) return false;
    folders = ReadRescanFolders(ini);
    return true;
}

// This fills the global Config. Every setting whose text is missing or unusable falls back to its
// default.
void LoadConfig(const std::string& iniPath) {
    TIniDocument ini;
    ini.Load(iniPath);
    TPluginConfig& c = Config;
    c.IniPath = iniPath;

    std::string appData = PluginAppDataFolder();
    // The cache database defaults to the AppData folder, or to the INI file's folder when there is
    // no AppData folder.
    std::string defaultDb = !appData.empty() ? appData + "cache.db" : ExtractFilePathW(iniPath) + "cache.db";

    // Any text but "hash" (any case, control characters trimmed) gives ksPath.
    c.KeyStrategy =
        UpperAscii(TrimControl(ReadIniStr(ini, General, "KeyStrategy", "path"))) == "HASH" ? ksHash : ksPath;
    c.Backend = UpperAscii(TrimControl(ReadIniStr(ini, General, "Backend", "mediainfo"))) == "FFPROBE"
                    ? beFfprobe
                    : beMediaInfo;
    // Relative names, including the default, are taken beside the INI file.
    c.BackendPath = BesideIni(ReadIniStr(ini, General, "BackendPath", DefaultBackendPath), iniPath);
    c.DbPath = BesideIni(ReadIniStr(ini, General, "DbPath", defaultDb), iniPath);
    std::string speed = UpperAscii(TrimControl(ReadIniStr(ini, General, "ParseSpeed", "fast")));
    // Unknown speeds give psFast.
    c.ParseSpeed = speed == "ACCURATE" ? psAccurate : speed == "SMART" ? psSmart : psFast;
    c.Language = LowerAscii(ReadIniStr(ini, General, "Language", ""));

    for (size_t i = 0; i < FieldKeys.size(); ++i)
        c.Fields[i] = ReadIniBool(ini, Fields, FieldKeys[i].Key, FieldKeys[i].Default);

    TSimilarConfig& s = c.Similar;
    s.Enabled = ReadIniBool(ini, Similar, "Enabled", false);
    s.ThumbMode = ParseThumbMode(ReadIniStr(ini, Similar, "ThumbMode", "2x2"));
    s.GraySize = ReadIniInt(ini, Similar, "GraySize", 16);
    // Cell sizes outside the allowed range are pulled to the nearest end.
    s.CellSize = std::clamp(ReadIniInt(ini, Similar, "CellSize", 160), SimCellSizeMin, SimCellSizeMax);
    s.ThresholdBits = ReadIniInt(ini, Similar, "ThresholdBits", 57);
    s.ThresholdSSIM = 0.89;
    // Unparseable text leaves 0.89.
    if (!TryStrToFloat(ReadIniStr(ini, Similar, "ThresholdSSIM", "0.89"), s.ThresholdSSIM))
        s.ThresholdSSIM = 0.89;
    s.SSIMBlockSize = ReadIniInt(ini, Similar, "SSIMBlockSize", 8);
    s.SSIMMode = ReadIniInt(ini, Similar, "SSIMMode", 0);
    s.SameDurationMod = ReadIniInt(ini, Similar, "SameDurationMod", 1);
    s.DifferentDurationMod = ReadIniInt(ini, Similar, "DifferentDurationMod", 4);
    s.SSIMPrefilterBits = ReadIniInt(ini, Similar, "SSIMPrefilterBits", 44);
    s.SimilarDbPath = ReadIniStr(ini, Similar, "SimilarDbPath", "");
    s.ForceRebuild = ReadIniBool(ini, Similar, "ForceRebuild", false);
    s.MediaFilter = ReadIniInt(ini, Similar, "MediaFilter", 2);
    // Example: MediaFilter = 5 or -1 gives 2.
    if (s.MediaFilter < 0 || s.MediaFilter > 2) s.MediaFilter = 2;
    // The ffmpeg path is never read from the INI file; it is emptied on every load.
    s.FfmpegPath.clear();

    auto extensions = [&](const char* key, const char* defaultList) {
        // The default list serves twice: as the value of an absent key and in place of a value
        // that reads as empty.
        return ExtensionListAsRead(ReadIniStr(ini, General, key, defaultList), defaultList);
    };
    c.VideoExtensions = extensions("VideoExtensions", DefaultVideoExtensions);
    c.AudioExtensions = extensions("AudioExtensions", DefaultAudioExtensions);
    c.ImageExtensions = extensions("ImageExtensions", DefaultImageExtensions);

    c.RescanFolders = ReadRescanFolders(ini);

    c.ReadAheadMisses = ReadIniInt(ini, ReadAhead, "Misses", 60);
    // At least 1: a MaxSeconds of 0 or less gives 1. ScanThreads below follows the same rule.
    c.ReadAheadMaxSeconds = std::max(1, ReadIniInt(ini, ReadAhead, "MaxSeconds", 60));
    c.ReadAheadRemovable = ReadIniBool(ini, ReadAhead, "Removable", false);

    c.ScanThreads = std::max(1, ReadIniInt(ini, General, "ScanThreads", 8));
    c.DetectDeletedMoved = ReadIniBool(ini, General, "DetectDeletedMoved", false);
}

// The existing file is loaded first so that sections and keys this code does not write survive the
// save.
bool SaveConfig(const std::string& iniPath, std::string* errorText) {
    TIniDocument ini;
    auto failed = [&] {
        // The text comes from the document's error of the failed Load or Save.
        if (errorText) *errorText = SystemErrorText(ini.Error());
        return false;
    };
    // A file that exists but cannot be read is left alone rather than replaced by one without its lines.
    if (ini.Load(iniPath) == TIniDocument::lrUnreadable) return failed();
    const TPluginConfig& c = Config;
    auto str = [&](const char* section, const std::string& key, const std::string& value) {
        return ini.Write(section, key, value);
    };
    // "1"/"0" is what ReadIniBool reads back as the same flag.
    auto boolean = [&](const char* section, const char* key, bool v) { str(section, key, v ? "1" : "0"); };
    auto integer = [&](const char* section, const char* key, int64_t v) {
        str(section, key, DecimalText(v));
    };

    str(General, "KeyStrategy", NameOf(KeyStrategyNames, c.KeyStrategy));
    str(General, "Backend", NameOf(BackendNames, c.Backend));
    str(General, "BackendPath", c.BackendPath);
    str(General, "DbPath", c.DbPath);
    str(General, "ParseSpeed", NameOf(ParseSpeedNames, c.ParseSpeed));
    str(General, "Language", c.Language);

    for (size_t i = 0; i < FieldKeys.size(); ++i)
        boolean(Fields, FieldKeys[i].Key, c.Fields[i]);

    str(General, "VideoExtensions", c.VideoExtensions);
    str(General, "AudioExtensions", c.AudioExtensions);
    str(General, "ImageExtensions", c.ImageExtensions);

    integer(ReadAhead, "Misses", c.ReadAheadMisses);
    integer(ReadAhead, "MaxSeconds", c.ReadAheadMaxSeconds);
    boolean(ReadAhead, "Removable", c.ReadAheadRemovable);

    integer(General, "ScanThreads", c.ScanThreads);
    boolean(General, "DetectDeletedMoved", c.DetectDeletedMoved);

    const TSimilarConfig& s = c.Similar;
    boolean(Similar, "Enabled", s.Enabled);
    str(Similar, "ThumbMode", ThumbModeToStr(s.ThumbMode));
    integer(Similar, "GraySize", s.GraySize);
    integer(Similar, "CellSize", s.CellSize);
    integer(Similar, "ThresholdBits", s.ThresholdBits);
    // Two decimals are kept: 0.8 is stored as "0.80", and finer digits are lost.
    str(Similar, "ThresholdSSIM", Format("%.2f", s.ThresholdSSIM));
    integer(Similar, "SSIMBlockSize", s.SSIMBlockSize);
    integer(Similar, "SSIMMode", s.SSIMMode);
    integer(Similar, "SameDurationMod", s.SameDurationMod);
    integer(Similar, "DifferentDurationMod", s.DifferentDurationMod);
    integer(Similar, "SSIMPrefilterBits", s.SSIMPrefilterBits);
    str(Similar, "SimilarDbPath", s.SimilarDbPath);
    boolean(Similar, "ForceRebuild", s.ForceRebuild);
    integer(Similar, "MediaFilter", s.MediaFilter);

    // A folder whose name cannot be stored in an INI line (a line break, a NUL byte) is left out, and the
    // keys stay without a gap, because the first missing number ends the list when it is read.
    ini.EraseSection(RescanFolders);
    // n counts only stored folders, so keys stay 1…n without a gap: folders "a", "", "b" are
    // written as 1=a and 2=b.
    int64_t n = 0;
    for (const std::string& folder : c.RescanFolders)
        if (!folder.empty() && str(RescanFolders, DecimalText(n + 1), folder)) ++n;

    // errorText is cleared only on success.
    if (!ini.Save(iniPath)) return failed();
    if (errorText) errorText->clear();
    return true;
}

} // namespace qf
