// Fuzz target for Ogg Vorbis sources: the input is the file. Cut, chained or damaged streams must
// be refused or fail their fill; a stream that opens must play (seeks, loop turns, silence) without
// reading outside the file, and a failed fill must stay failed.
#include <cstddef>
#include <cstdint>

#include "sound_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zv::fuzz::fuzz_sound_source(data, size);
}
