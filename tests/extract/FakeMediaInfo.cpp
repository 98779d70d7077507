// A stand-in for the MediaInfo library with the same six C entry points, for the cases the real library
// cannot be made to show: odd value texts, a failing handle, a second pass that cannot open. It "opens" a
// text file that starts with FAKEMEDIA and answers from its "Kind.Parameter=value" lines; a line
// "Kind.Parameter@1=value" answers instead when the parse speed is "1", and "open@1=0" makes that pass fail.
// Like the real library, a returned text lives only until the next call on the same handle.
// For the helper processes that run it, it can also misbehave as damaged files make the real library do: a
// line "fault=crash", "fault=hang" or "fault=grow" crashes, spins for ever or takes memory without end at
// the open; "fault=bus" dies of SIGBUS as a reader of a file cut short does. A line "marker=<path>" has
// that file created first, so a test sees that the fault has begun. "speed=process" takes the parse speed
// from the process-wide setting at the open, as the real library does, with a pause in between.
// "QF_FAKE_MEDIAINFO_LOAD=crash" or "=hang" in the environment makes it crash or spin for ever while it is
// loaded, as a broken installation of the real library can.
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct THandle {
    std::string Speed;
    std::map<std::string, std::string> Values;
    std::wstring Answer;
};

std::mutex Lock;
std::string ProcessSpeed; // the last parse speed set on any handle
std::string Log;
std::map<std::string, int> Counts;
bool FailNew = false;

std::string Narrow(const wchar_t* s) {
    std::string out;
    for (; s && *s; ++s) {
        auto c = static_cast<char32_t>(*s);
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
    return out;
}

std::wstring Widen(const std::string& s) {
    std::wstring out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; k < len && i + k < s.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += static_cast<wchar_t>(cp);
        i += static_cast<size_t>(len);
    }
    return out;
}

void Note(const std::string& line) {
    std::lock_guard<std::mutex> g(Lock);
    Log += line + "\n";
}

void Count(const char* what) {
    std::lock_guard<std::mutex> g(Lock);
    ++Counts[what];
}

const char* const KindNames[] = {"G", "V", "A"};

__attribute__((constructor)) void MisbehaveWhileLoaded() {
    const char* fault = std::getenv("QF_FAKE_MEDIAINFO_LOAD");
    if (!fault) return;
    if (std::strcmp(fault, "crash") == 0) std::abort();
    if (std::strcmp(fault, "hang") == 0)
        for (;;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

extern "C" {

void* MediaInfo_New() {
    if (FailNew) return nullptr;
    Count("new");
    return new THandle;
}

void MediaInfo_Close(void*) {
    Count("close");
}

#ifndef QF_FAKE_WITHOUT_DELETE
void MediaInfo_Delete(void* h) {
    Count("delete");
    delete static_cast<THandle*>(h);
}
#endif

const wchar_t* MediaInfo_Option(void* h, const wchar_t* option, const wchar_t* value) {
    auto* handle = static_cast<THandle*>(h);
    Note("option " + Narrow(option) + "=" + Narrow(value));
    if (Narrow(option) == "ParseSpeed") {
        handle->Speed = Narrow(value);
        std::lock_guard<std::mutex> g(Lock);
        ProcessSpeed = handle->Speed;
    }
    handle->Answer.clear();
    return handle->Answer.c_str();
}

size_t MediaInfo_Open(void* h, const wchar_t* file) {
    auto* handle = static_cast<THandle*>(h);
    const std::string name = Narrow(file);
    Note("open " + name);
    std::ifstream in(name);
    std::string line;
    if (!std::getline(in, line) || line != "FAKEMEDIA") return 0;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) handle->Values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    const std::string fault = handle->Values["fault"];
    if (!fault.empty()) {
        if (!handle->Values["marker"].empty()) std::ofstream(handle->Values["marker"]) << fault;
        if (fault == "crash") std::abort();
        if (fault == "bus") std::raise(SIGBUS);
        if (fault == "hang")
            for (;;)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fault == "grow")
            for (;;) {
                // Touched, so that it counts as resident; never given back. Allocated as MediaInfo does.
                char* block = new char[8 << 20];
                std::memset(block, 1, 8 << 20);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
    }
    if (handle->Values["speed"] == "process") {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard<std::mutex> g(Lock);
        handle->Speed = ProcessSpeed;
    }
    if (handle->Speed == "1" && handle->Values.count("open@1") && handle->Values["open@1"] == "0") return 0;
    Count("open");
    return 1;
}

const wchar_t* MediaInfo_Get(void* h, int kind, size_t number, const wchar_t* parameter, int info,
                             int search) {
    auto* handle = static_cast<THandle*>(h);
    const std::string key =
        std::string(kind >= 0 && kind < 3 ? KindNames[kind] : "?") + "." + Narrow(parameter);
    // No std::to_string here: its unique symbols would keep the library from being unloaded.
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, " #%zu %d %d", number, info, search);
    Note("get " + key + numbers);
    auto it = handle->Values.end();
    if (handle->Speed == "1") it = handle->Values.find(key + "@1");
    if (it == handle->Values.end()) it = handle->Values.find(key);
    if (it == handle->Values.end()) return nullptr;
    // The previous answer is overwritten, as the real library does.
    handle->Answer = Widen(it->second);
    return handle->Answer.c_str();
}

// Controls for the tests.
void FakeMediaInfo_Reset() {
    std::lock_guard<std::mutex> g(Lock);
    Log.clear();
    Counts.clear();
    FailNew = false;
}

void FakeMediaInfo_FailNew(int fail) {
    FailNew = fail != 0;
}

int FakeMediaInfo_Count(const char* what) {
    std::lock_guard<std::mutex> g(Lock);
    return Counts[what];
}

// The calls since the last reset, one per line; valid until the next call.
const char* FakeMediaInfo_Log() {
    static std::string copy;
    std::lock_guard<std::mutex> g(Lock);
    copy = Log;
    return copy.c_str();
}
}
