// Test-only stand-in for the zlib companion that provides its uncompress entry point but not
// compress: the engine must report the missing entry point and keep going.
#include <cstdint>

namespace {

int uncompress_stub(uint8_t*, uint32_t* out_len, const uint8_t*, uint32_t) {
    if (out_len) *out_len = 0;
    return -3;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* zv_ordinal(unsigned n) {
    return n == 1 ? reinterpret_cast<void*>(&uncompress_stub) : nullptr;
}
