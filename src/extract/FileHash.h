// The content key of a file: XXH64 over its size, its first and its last 64 KiB.
#pragma once

#include <cstdint>
#include <string>

namespace qf {

constexpr int64_t ContentKeyBlock = 65536;

// The published XXH64 of len bytes at data; the 64 result bits returned unchanged.
int64_t XXH64(const void* data, uint32_t len, int64_t seed);

// Key of the file at path, whose size the caller already knows; 0 when the file cannot be opened (also a
// folder or a FIFO). Equal content gives equal keys in every scan.
int64_t FileContentKey(const std::string& path, int64_t size);

} // namespace qf
