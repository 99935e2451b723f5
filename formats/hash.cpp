/*
 * Splits the title identifier's CRC-32 into bytes, highest first: 0x11223344 gives 11 22 33 44.
 */
#include "formats/hash.h"

#include "formats/formats.h"

namespace zv {

std::array<uint8_t, 4> script_key() {
    uint32_t c = crc32(TITLE_IDENTIFIER);
    return {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
}

}  // namespace zv
