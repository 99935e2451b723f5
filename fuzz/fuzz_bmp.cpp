// Fuzz target for the BMP decoder: the input is the file. Whatever the headers claim, the
// decoder must decode, refuse with its error or report damage, and never read past the file.
#include <cstddef>
#include <cstdint>

#include "fuzz_common.h"
#include "storage/picture.h"

using namespace zv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::init_once();
    fuzz::reset_run();
    Picture pic;
    if (decode_picture("fuzz.bmp", data, size, 1, &pic) == DECODE_OK) neutralise_transparent(&pic);
    return 0;
}
