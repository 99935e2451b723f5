// Fuzz target for the GIF decoder (blocks, colour tables, LZW data, interlaced rows, image
// positions): the input is the file.
#include <cstddef>
#include <cstdint>

#include "fuzz_common.h"
#include "storage/picture.h"

using namespace zv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::init_once();
    fuzz::reset_run();
    Picture pic;
    if (decode_picture("fuzz.gif", data, size, 4, &pic) == DECODE_OK) neutralise_transparent(&pic);
    return 0;
}
