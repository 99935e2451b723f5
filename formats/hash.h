// Hashes shared by the engine and the tools.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/bytes.h"

namespace zv {

// MurmurHash2, 32-bit, seed 0: names of labels and of tree nodes.
inline uint32_t murmur2(const void* data, size_t len, uint32_t seed = 0) {
    const uint32_t m = 0x5BD1E995;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint32_t h = seed ^ static_cast<uint32_t>(len);
    while (len >= 4) {
        uint32_t k = load_le32(p);
        k *= m;
        k ^= k >> 24;
        k *= m;
        h *= m;
        h ^= k;
        p += 4;
        len -= 4;
    }
    switch (len) {
        case 3: h ^= uint32_t(p[2]) << 16; [[fallthrough]];
        case 2: h ^= uint32_t(p[1]) << 8; [[fallthrough]];
        case 1: h ^= uint32_t(p[0]); h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}
inline uint32_t murmur2(std::string_view s) { return murmur2(s.data(), s.size()); }

// CRC-32 (reflected, polynomial 0xEDB88320), as zlib computes it.
inline uint32_t crc32(const void* data, size_t len, uint32_t crc = 0) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    const unsigned char* p = static_cast<const unsigned char*>(data);
    crc = ~crc;
    for (size_t i = 0; i < len; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
inline uint32_t crc32(std::string_view s) { return crc32(s.data(), s.size()); }

// The 4-byte key that scrambles compiled script bodies: CRC-32 of the title identifier,
// most significant byte first.
std::array<uint8_t, 4> script_key();

}  // namespace zv
