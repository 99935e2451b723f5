// Fuzz target for WAV sources: the input is the file. PCM in place or converted through libsndfile,
// the source must refuse it or play it (seeks, loop turns, leading silence, end padding) without
// reading outside the file or the data it made from it.
#include <cstddef>
#include <cstdint>

#include "sound_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zv::fuzz::fuzz_sound_source(data, size);
}
