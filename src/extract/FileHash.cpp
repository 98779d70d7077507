// Content keys: one buffer with the size, the head block and the tail block, hashed with XXH64 seed 0.
#include "extract/FileHash.h"

#include <cstring>
#include <memory>

#include <xxhash.h>

#include "platform/Platform.h"

namespace qf {

int64_t XXH64(const void* data, uint32_t len, int64_t seed) {
    return static_cast<int64_t>(::XXH64(data, len, static_cast<XXH64_hash_t>(seed)));
}

int64_t FileContentKey(const std::string& path, int64_t size) {
    TReadOnlyFile file;
    if (!file.Open(path)) return 0;
    constexpr size_t capacity = 8 + 2 * ContentKeyBlock;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[capacity]);
    // The size goes in little-endian whatever the machine.
    auto usize = static_cast<uint64_t>(size);
    for (int i = 0; i < 8; ++i)
        buf[i] = static_cast<uint8_t>(usize >> (8 * i));
    size_t head = file.Read(buf.get() + 8, ContentKeyBlock);
    size_t tail;
    if (size > ContentKeyBlock) {
        tail = file.Seek(size - ContentKeyBlock) ? file.Read(buf.get() + 8 + head, ContentKeyBlock) : 0;
    } else {
        std::memcpy(buf.get() + 8 + head, buf.get() + 8, head);
        tail = head;
    }
    return XXH64(buf.get(), static_cast<uint32_t>(8 + head + tail), 0);
}

} // namespace qf
