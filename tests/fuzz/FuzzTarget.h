// What every fuzz target shares: its entry point (libFuzzer's in a fuzz build, a registered function in the
// replay test of the normal build), cutting an input into parts, and handing an input to readers of files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qf::fuzz {

using TFuzzFn = int (*)(const uint8_t* data, size_t size);

struct TFuzzTarget {
    std::string Name;
    TFuzzFn Fn;
};

// The replay test's table of targets; each target file adds itself at start.
bool RegisterTarget(const char* name, TFuzzFn fn);
const std::vector<TFuzzTarget>& Targets();

// Parts cut from the end of an input, so that what is left in front is a whole file as the seeds have it:
// each part is a length byte (taken modulo maxLen + 1) preceded by that many bytes. An input too short for a
// part gives an empty one.
class TTail {
public:
    TTail(const uint8_t* data, size_t size) : Data(reinterpret_cast<const char*>(data)), Size(size) {}
    std::string_view Take(size_t maxLen);
    uint8_t Byte();
    // What is left in front.
    std::string_view Rest() const { return {Data, Size}; }

private:
    const char* Data;
    size_t Size;
};

// The bytes as the contents of a file in memory (a memfd, reached by /proc/self/fd/<n>); its path. The same
// file is reused for every input of the process.
const std::string& AsFile(std::string_view bytes);
inline const std::string& AsFile(const uint8_t* data, size_t size) {
    return AsFile({reinterpret_cast<const char*>(data), size});
}

// ASCII case-insensitive equality, as INI names and catalogue keys compare.
bool SameAscii(std::string_view a, std::string_view b);

// A broken promise of the code under test: says which and aborts, so the fuzzer keeps the input.
[[noreturn]] void Fail(const char* what, const char* file, int line);

} // namespace qf::fuzz

#define QF_FUZZ_CHECK(cond)                                                                                  \
    do {                                                                                                     \
        if (!(cond)) ::qf::fuzz::Fail(#cond, __FILE__, __LINE__);                                            \
    } while (0)

#ifdef QF_FUZZ_REPLAY
#define QF_FUZZ_TARGET(name)                                                                                 \
    static int FuzzOne_##name(const uint8_t* data, size_t size);                                             \
    [[maybe_unused]] static const bool FuzzRegistered_##name =                                               \
        ::qf::fuzz::RegisterTarget(#name, FuzzOne_##name);                                                   \
    static int FuzzOne_##name(const uint8_t* data, size_t size)
#else
#define QF_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#endif
