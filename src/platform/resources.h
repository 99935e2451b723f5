// The executable's resource block: "ZV_RES" id 201 and "ZV_BIN" id 148.
//
// The block lives in the engine's data section and starts with RESOURCE_MARKER, followed by
// four little-endian u32 words: ZV_RES size (4), ZV_RES word, ZV_BIN size (4), ZV_BIN word.
// The ZV_RES word is the size of the executable as built; 4 means "no packs appended". The pack
// tool finds the block in the executable file (find_resource_block) and patches that word.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zv::platform {

inline constexpr char RESOURCE_MARKER[16] = {'Z', 'V', '_', 'R', 'E', 'S', 'O', 'U',
                                             'R', 'C', 'E', '_', 'B', 'L', 'K', '\0'};
inline constexpr size_t RESOURCE_MARKER_SIZE = 16;
inline constexpr size_t RESOURCE_BLOCK_SIZE = 32;
// Offsets inside the block.
inline constexpr size_t RESOURCE_ZV_RES_SIZE = 16;
inline constexpr size_t RESOURCE_ZV_RES_WORD = 20;
inline constexpr size_t RESOURCE_ZV_BIN_SIZE = 24;
inline constexpr size_t RESOURCE_ZV_BIN_WORD = 28;
// The ZV_RES word of an executable without appended packs.
inline constexpr uint32_t RESOURCE_NO_PACKS = 4;

// Finds a resource: type "ZV_RES" id 201 or "ZV_BIN" id 148. False for anything else.
bool find_resource(const char* type, int id, const uint8_t** data, uint32_t* size);

// Offset of the resource block in an executable image, or -1. A block is the marker followed
// by the two size words (4 and 4), so a stray copy of the marker alone is not taken for it.
inline int64_t find_resource_block(const uint8_t* image, size_t size) {
    if (!image || size < RESOURCE_BLOCK_SIZE) return -1;
    auto u32 = [&](size_t at) {
        return uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 |
               uint32_t(image[at + 3]) << 24;
    };
    for (size_t i = 0; i + RESOURCE_BLOCK_SIZE <= size; ++i) {
        if (image[i] != uint8_t(RESOURCE_MARKER[0])) continue;
        if (std::memcmp(image + i, RESOURCE_MARKER, RESOURCE_MARKER_SIZE) != 0) continue;
        if (u32(i + RESOURCE_ZV_RES_SIZE) == 4 && u32(i + RESOURCE_ZV_BIN_SIZE) == 4) return int64_t(i);
    }
    return -1;
}

}  // namespace zv::platform
