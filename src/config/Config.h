// The plugin's configuration: one process-wide record, loaded from and saved to the plugin's INI file.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "config/Types.h"
#include "similar/ThumbMode.h"

namespace qf {

constexpr int FieldCount = 48;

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

void LoadConfig(const std::string& iniPath);
void SaveConfig(const std::string& iniPath);

} // namespace qf
