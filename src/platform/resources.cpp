#include "platform/resources.h"

#include <cstring>

namespace zv::platform {

namespace {

// The block as it sits in the data section. It is written nowhere in the program, but the pack
// tool patches it in the file, so it must stay a real, non-constant object that every read
// fetches from memory.
struct ResourceBlock {
    char marker[16];
    uint8_t resSize[4];
    uint8_t resWord[4];
    uint8_t binSize[4];
    uint8_t binWord[4];
};
static_assert(sizeof(ResourceBlock) == RESOURCE_BLOCK_SIZE);

__attribute__((used, aligned(16))) ResourceBlock g_resourceBlock = {
    {'Z', 'V', '_', 'R', 'E', 'S', 'O', 'U', 'R', 'C', 'E', '_', 'B', 'L', 'K', '\0'},
    {4, 0, 0, 0},
    {4, 0, 0, 0},
    {4, 0, 0, 0},
    {0, 0, 0, 0},
};

uint32_t read_u32(const volatile uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

bool find_resource(const char* type, int id, const uint8_t** data, uint32_t* size) {
    if (!type) return false;
    const volatile ResourceBlock* block = &g_resourceBlock;
    const volatile uint8_t* sizeField = nullptr;
    const volatile uint8_t* word = nullptr;
    if (std::strcmp(type, "ZV_RES") == 0 && id == 201) {
        sizeField = block->resSize;
        word = block->resWord;
    } else if (std::strcmp(type, "ZV_BIN") == 0 && id == 148) {
        sizeField = block->binSize;
        word = block->binWord;
    } else {
        return false;
    }
    uint32_t n = read_u32(sizeField);
    if (n > 4) n = 4;  // each resource owns exactly its one word
    if (data) *data = const_cast<const uint8_t*>(word);
    if (size) *size = n;
    return true;
}

}  // namespace zv::platform
