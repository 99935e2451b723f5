// Fuzz target for the JPEG decoder (libjpeg behind the engine's memory source and error exit):
// the input is the file. A damaged file must come back as a result, never end the process.
#include <cstddef>
#include <cstdint>

#include "fuzz_common.h"
#include "storage/picture.h"

using namespace zv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::init_once();
    fuzz::reset_run();
    Picture pic;
    if (decode_picture("fuzz.jpg", data, size, 3, &pic) == DECODE_OK) neutralise_transparent(&pic);
    return 0;
}
