// The plugin's configuration: one process-wide record, loaded from and saved to the plugin's INI file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/Ini.h"
#include "config/ThumbMode.h"
#include "config/Types.h"

namespace qf {

constexpr int FieldCount = 48;

// The range of CellSize, the longer side of every frame ffmpeg grabs. Each use of a frame shrinks it to 64
// pixels or less (the hash to 32 x 32, the gray image to GraySize, the thumbnail to 64 x 64), so the lower
// end keeps the hash from working on a frame enlarged from fewer pixels, and the upper end stops the sizes
// that only cost time (a frame and a mosaic grow with its square) or that ffmpeg refuses; the default 160
// lies well within.
constexpr int32_t SimCellSizeMin = 32;
constexpr int32_t SimCellSizeMax = 640;

struct TSimilarConfig {
    bool Enabled = false;
    TThumbMode ThumbMode = tm1x1;
    int32_t GraySize = 0;
    int32_t CellSize = 0;
    int32_t ThresholdBits = 0;
    double ThresholdSSIM = 0;
    int32_t SSIMBlockSize = 0;
    int32_t SSIMMode = 0;
    int32_t SameDurationMod = 0;
    int32_t DifferentDurationMod = 0;
    int32_t SSIMPrefilterBits = 0;
    std::string SimilarDbPath;
    std::string FfmpegPath; // found at start-up, never stored
    bool ForceRebuild = false;
    int32_t MediaFilter = 0;
};

// All zero and empty until LoadConfig fills it.
struct TPluginConfig {
    TKeyStrategy KeyStrategy = ksPath;
    TBackend Backend = beMediaInfo;
    std::string BackendPath;
    std::string DbPath;
    TParseSpeed ParseSpeed = psFast;
    std::string Language;
    std::array<bool, FieldCount> Fields{};
    std::string VideoExtensions;
    std::string AudioExtensions;
    std::string ImageExtensions;
    std::string IniPath; // never stored
    TDynStringW RescanFolders;
    TSimilarConfig Similar;
    int32_t ReadAheadMisses = 0;
    int32_t ReadAheadMaxSeconds = 0;
    bool ReadAheadRemovable = false;
    int32_t ScanThreads = 0;
    bool DetectDeletedMoved = false;
};

// Written on the UI thread only. Threads that run for a while take the values they need when they start.
extern TPluginConfig Config;

// Fills every field of Config from the file; a missing or unreadable file gives every default.
void LoadConfig(const std::string& iniPath);
// The scan folders the file holds now, read as LoadConfig reads them; false (Folders untouched) when there
// is no file or it cannot be read.
bool ReadRescanFolders(const std::string& iniPath, TDynStringW& folders);
// Writes every stored field of Config into the file with one whole-file rewrite. False when the file could
// not be written (it then stays as it was), with the system's reason in ErrorText when one is given.
bool SaveConfig(const std::string& iniPath, std::string* errorText = nullptr);

// The names the INI file holds for the enumerations, indexed by their values.
inline constexpr std::array<const char*, 2> KeyStrategyNames{"path", "hash"};
inline constexpr std::array<const char*, 2> BackendNames{"mediainfo", "ffprobe"};
inline constexpr std::array<const char*, 3> ParseSpeedNames{"fast", "accurate", "smart"};

// The [Fields] keys in index order (Fields[i]) with the value a missing key gives.
struct TFieldKey {
    const char* Key;
    bool Default;
};
extern const std::array<TFieldKey, FieldCount> FieldKeys;

inline constexpr const char* DefaultVideoExtensions =
    "ASF,AVC,AVI,D2V,DAT,DIVX,FLV,M2TS,M4V,MKV,MOV,MP4,MPE,MPEG,MPG,MTS,OGM,QT,RM,TS,VOB,WEBM,WMV";
inline constexpr const char* DefaultAudioExtensions =
    "AC3,AC3HD,AIFF,APE,AU,DTS,DTSHD,DTSMA,EAC3,FLAC,M4A,MKA,MP1,MP2,MP3,MPA,RA,WAV,WMA";
inline constexpr const char* DefaultImageExtensions = "BMP,GIF,JP2,JPE,JPEG,JPG,PNG,PSD,TIF,TIFF,WEBP";
inline constexpr const char* DefaultBackendPath = "libmediainfo.so.0";
inline constexpr const char* IniFileName = "Quillfin.ini";

// An extension list as the next LoadConfig gives it back: the default list for an empty value, upper-cased.
std::string ExtensionListAsRead(const std::string& value, const char* defaultList);

// Why a value written into the INI file would not read back as it is: a line break (or a NUL byte) ends the
// line, a read drops blanks at the ends and a pair of quotes around the value, and it keeps no more than
// IniValueMaxChars characters.
enum TIniValueFault { ivfNone, ivfLineBreak, ivfEnds, ivfTooLong };
TIniValueFault IniValueFault(std::string_view value);

// The plugin's per-user folder: the AppData folder + "/TC_Quillfin/"; empty when there is no AppData folder.
std::string PluginAppDataFolder();

// ---- INI access, each call on the file as it is on disk ----

// Values longer than this many characters arrive cut.
constexpr size_t IniValueMaxChars = 2047;

// The value; Default when the key, its section or the file is missing; "" for a key with an empty value.
std::string ReadIniStr(const std::string& iniPath, const std::string& section, const std::string& key,
                       const std::string& defaultValue);
// True exactly for "1", "TRUE" or "YES" in any case; a missing key gives Default.
bool ReadIniBool(const std::string& iniPath, const std::string& section, const std::string& key,
                 bool defaultValue);
// A decimal integer; anything else gives Default.
int32_t ReadIniInt(const std::string& iniPath, const std::string& section, const std::string& key,
                   int32_t defaultValue);
// Each write rewrites the whole file; false when it could not be written.
bool WriteIniStr(const std::string& iniPath, const std::string& section, const std::string& key,
                 const std::string& value);
bool WriteIniBool(const std::string& iniPath, const std::string& section, const std::string& key, bool value);
bool WriteIniInt(const std::string& iniPath, const std::string& section, const std::string& key,
                 int32_t value);

// The same reads on a file already in memory, for callers that read many keys.
std::string ReadIniStr(const TIniDocument& ini, const std::string& section, const std::string& key,
                       const std::string& defaultValue, size_t maxChars = IniValueMaxChars);
bool ReadIniBool(const TIniDocument& ini, const std::string& section, const std::string& key,
                 bool defaultValue);
int32_t ReadIniInt(const TIniDocument& ini, const std::string& section, const std::string& key,
                   int32_t defaultValue);

// The environment variable's value; empty when unset.
std::string GetEnvVarW(const std::string& name);
// The path up to and including its last "\" or "/"; empty when it has neither.
std::string ExtractFilePathW(const std::string& path);

} // namespace qf
