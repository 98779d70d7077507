// The MediaInfo extractor: the MediaInfo library loaded at run time, asked for the values whose [Fields]
// switch is on.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "config/Config.h"
#include "config/Types.h"
#include "extract/ExtractCommon.h"
#include "platform/Platform.h"

namespace qf {

// The library's stream kinds.
enum TMediaInfoStream : int { misGeneral = 0, misVideo = 1, misAudio = 2 };

class TMediaInfoExtractor : public IMetaExtractor {
public:
    // Loads the library; never fails loudly. The [Fields] switches, the parse speed and the INI folder are
    // taken from Config here, so a settings change cannot reach a scan that is running.
    explicit TMediaInfoExtractor(const std::string& dllPath);
    // The same with those values given, for threads that must not read Config while the UI thread may
    // write it.
    TMediaInfoExtractor(const std::string& dllPath, const std::array<bool, FieldCount>& fields,
                        TParseSpeed parseSpeed, const std::string& iniPath);
    ~TMediaInfoExtractor() override;

    bool IsAvailable() override;
    bool Extract(const std::string& fileName, TVideoMeta& meta) override;

protected:
    // One complete parse of one file with its own library handle. Virtual so that tests can count passes.
    virtual bool ExtractPass(const std::string& fileName, const std::string& speedValue, TVideoMeta& meta);

private:
    using TApiNew = void* (*)();
    using TApiOpen = size_t (*)(void*, const wchar_t*);
    using TApiGet = const wchar_t* (*)(void*, int, size_t, const wchar_t*, int, int);
    using TApiOption = const wchar_t* (*)(void*, const wchar_t*, const wchar_t*);
    using TApiClose = void (*)(void*);
    using TApiDelete = void (*)(void*);

    std::string GetText(void* handle, int kind, int number, const wchar_t* parameter);
    int64_t GetInt64(void* handle, int kind, int number, const wchar_t* parameter);
    int64_t GetBitRate(void* handle, int kind);

    TDynLib LibHandle;
    TApiNew ApiNew = nullptr;
    TApiOpen ApiOpen = nullptr;
    TApiGet ApiGet = nullptr;
    TApiOption ApiOption = nullptr;
    TApiClose ApiClose = nullptr;
    TApiDelete ApiDelete = nullptr;
    std::string SpeedValue;
    std::array<bool, FieldCount> Fields{};
    TParseSpeed ParseSpeed = psFast;
};

// The leading decimal digits of a text as a number; 0 when it does not start with a digit.
int64_t ParseLeadingInt64(const std::string& s);

// Conversions at the library's edge: UTF-8 to and from the wchar_t (UTF-32) texts of its C interface.
// Invalid sequences become U+FFFD.
std::wstring Utf8ToWide(const std::string& s);
std::string WideToUtf8(const wchar_t* s);

} // namespace qf
